#include "hardware-checks/AAdapterInfo.h"

#include "hardware-checks/HwSharedState.h"

namespace Tessor::HWComp {

void AAdapterInfo::clearFields()
{
    deviceId = vendorId = 0;
    driverVersion = 0;
    adapterIndex = 0;
}

void AAdapterInfo::init(uint32_t index)
{
    release();
    adapterIndex = index;
    const GraphicsAdapter* a = HwSharedState::instance().adapter(index);
    if (!a) return;
    deviceId = a->deviceId;
    vendorId = a->vendorId;
    // Each adapter carries its own driver.
    driverVersion = a->driverVersion;
}

ADeviceInfo& AAdapterInfo::device(int deviceType)
{
    ADeviceInfo& d = embeddedDevice();
    d.init(adapterIndex, deviceType);
    return d;
}

void AAdapterInfo::release() { embeddedDevice().release(); }

}  // namespace Tessor::HWComp
