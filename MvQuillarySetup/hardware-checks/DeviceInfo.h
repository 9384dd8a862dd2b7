#pragma once

// The device information of every API.
#include "hardware-checks/DeviceInfoDx11.h"
#include "hardware-checks/DeviceInfoDx9.h"
