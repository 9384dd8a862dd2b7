#pragma once

#include "hardware-checks/AAdapterInfo.h"
#include "hardware-checks/DeviceInfoDx10.h"

namespace Tessor::HWComp {

// An adapter as Direct3D 10 sees it, with its Direct3D 10 device.
class AdapterInfoDx10 : public AAdapterInfo {
public:
    ~AdapterInfoDx10() override { clearFields(); m_device.release(); }

protected:
    ADeviceInfo& embeddedDevice() override { return m_device; }
    DeviceInfoDx10 m_device;
};

}  // namespace Tessor::HWComp
