#pragma once

#include "hardware-checks/AAdapterInfo.h"
#include "hardware-checks/DeviceInfoDx11.h"

namespace Tessor::HWComp {

// An adapter as Direct3D 11 sees it, with its Direct3D 11 device.
class AdapterInfoDx11 : public AAdapterInfo {
public:
    ~AdapterInfoDx11() override { clearFields(); m_device.release(); }

protected:
    ADeviceInfo& embeddedDevice() override { return m_device; }
    DeviceInfoDx11 m_device;
};

}  // namespace Tessor::HWComp
