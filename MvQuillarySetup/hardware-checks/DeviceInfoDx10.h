#pragma once

#include "hardware-checks/ADeviceInfo.h"

#include <cstdint>

namespace Tessor::HWComp {

// The Direct3D 10 or 10.1 device of an adapter, with the fixed
// capabilities of its version.
class DeviceInfoDx10 : public ADeviceInfo {
public:
    ~DeviceInfoDx10() override { DeviceInfoDx10::release(); }
    bool supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const override;
    bool supportsAddressMode(int, int mode) const override { return mode != 6; }
    bool supportsFilter(int, int) const override { return true; }
    bool supportsDepthBiasClamp(bool) const override { return true; }
    bool supportsTextureArray(bool) const override { return true; }
    bool init(uint32_t adapterIndex, int deviceType) override;
    void release() override;
    bool is101() const { return m_is101; }
    // The fixed capabilities of a Direct3D 10.0 or 10.1 device.
    static DeviceCaps dx10Caps(bool is101);

protected:
    const GraphicsApiDevice* view() const override;
    FormatTable::Api api() const override { return FormatTable::Api::D3D10; }
    bool m_is101 = false;
};

}  // namespace Tessor::HWComp
