#pragma once

// Every API's adapter information.
#include "hardware-checks/AdapterInfoDx9.h"
#include "hardware-checks/AdapterInfoDx10.h"
#include "hardware-checks/AdapterInfoDx11.h"
