#pragma once

#include "hardware-checks/ADeviceInfo.h"

#include <cstdint>

namespace Tessor::HWComp {

// The Direct3D 9 device of an adapter: its capabilities come from the
// device table's "caps" (the names of D3DCAPS9).
class DeviceInfoDx9 : public ADeviceInfo {
public:
    ~DeviceInfoDx9() override { DeviceInfoDx9::release(); }
    bool supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const override;
    bool supportsAddressMode(int textureKind, int mode) const override;
    bool supportsFilter(int textureKind, int filter) const override;
    bool supportsDepthBiasClamp(bool required) const override { return !required; }
    bool supportsTextureArray(bool required) const override { return !required; }
    bool init(uint32_t adapterIndex, int deviceType) override;

protected:
    const GraphicsApiDevice* view() const override;
    FormatTable::Api api() const override { return FormatTable::Api::D3D9; }
    uint32_t capsValue(const char* name) const;
};

}  // namespace Tessor::HWComp
