#pragma once

#include "hardware-checks/AAdapterInfo.h"
#include "hardware-checks/DeviceInfoDx9.h"

namespace Tessor::HWComp {

// An adapter as Direct3D 9 sees it, with its Direct3D 9 device.
class AdapterInfoDx9 : public AAdapterInfo {
public:
    ~AdapterInfoDx9() override { clearFields(); m_device.release(); }

protected:
    ADeviceInfo& embeddedDevice() override { return m_device; }
    DeviceInfoDx9 m_device;
};

}  // namespace Tessor::HWComp
