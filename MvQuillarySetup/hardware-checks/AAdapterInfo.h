#pragma once

#include "hardware-checks/ADeviceInfo.h"

#include <cstdint>

namespace Tessor::HWComp {

// One adapter as one API sees it: PCI ids and the adapter's own driver
// version (a.b.c.d packed as a<<48 | b<<32 | c<<16 | d), all 0 until init
// finds the adapter, and the embedded device of that API. Every API sees
// every adapter of the machine; whether it can make a device on it is the
// device's question.
class AAdapterInfo {
public:
    virtual ~AAdapterInfo() = default;
    // Releases, stores the index and reads the adapter; fields stay as they
    // were when the API sees no such adapter.
    virtual void init(uint32_t adapterIndex);
    // Prepares the embedded device for the stored adapter and deviceType.
    virtual ADeviceInfo& device(int deviceType);
    virtual void release();

    uint32_t deviceId = 0;
    uint32_t vendorId = 0;
    uint64_t driverVersion = 0;
    uint32_t adapterIndex = 0;

protected:
    virtual ADeviceInfo& embeddedDevice() = 0;
    void clearFields();
};

}  // namespace Tessor::HWComp
