#pragma once

// Every API's system information.
#include "hardware-checks/SystemInfoDx9.h"
#include "hardware-checks/SystemInfoDx10.h"
#include "hardware-checks/SystemInfoDx11.h"
