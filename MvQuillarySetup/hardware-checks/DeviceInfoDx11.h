#pragma once

#include "hardware-checks/DeviceInfoDx10.h"

#include <cstdint>

namespace Tessor::HWComp {

// The Direct3D 11 device of an adapter at feature level 10_0, 10_1 or 11_0
// (another level is no device).
class DeviceInfoDx11 : public DeviceInfoDx10 {
public:
    ~DeviceInfoDx11() override { DeviceInfoDx11::release(); }
    bool supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const override;
    bool init(uint32_t adapterIndex, int deviceType) override;

protected:
    const GraphicsApiDevice* view() const override;
    FormatTable::Api api() const override { return FormatTable::Api::D3D11; }
};

}  // namespace Tessor::HWComp
