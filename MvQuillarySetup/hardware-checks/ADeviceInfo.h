#pragma once

#include "hardware-checks/DeviceCaps.h"
#include "hardware-checks/FormatTable.h"

#include <cstdint>

struct GraphicsApiDevice;
struct GraphicsAdapter;

namespace Tessor::HWComp {

// Address modes as the devices take them (Direct3D's order): 1 wrap,
// 2 mirror, 3 clamp, 4 border, 5 mirror-once.
enum AddressMode { AddressWrap = 1, AddressMirror = 2, AddressClamp = 3, AddressBorder = 4, AddressMirrorOnce = 5 };

// One device of one adapter and API, made from the adapter's view in the
// device table: what it can do, condensed into a DeviceCaps record rated to
// a level (5, 20, 21, 30, 31, 40, 41, 45 or 50), and the questions of the
// rule matching. Not ready until init succeeds; release (also run by init
// and the destructor) returns it to that state.
class ADeviceInfo {
public:
    virtual ~ADeviceInfo() = default;
    // True when the last init succeeded and the shared state still holds
    // the device table it came from.
    virtual bool isReady() const;
    // True when level is at most the device's level.
    virtual bool supportsLevel(int level) const { return level <= m_level; }
    int level() const { return m_level; }
    // Whether the format of index can be used as usage code says (0x1 render
    // target, 0x2 depth-stencil, 0x4 blendable target, 0x8 2D texture, 0x10
    // cube, 0x20 volume, 0x200 dynamic, 0x400 post-shader blending, 0x401
    // swap-chain target, 0x800 shader sampling) with that multisampling.
    virtual bool supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const = 0;
    // mode: an AddressMode (1..5).
    virtual bool supportsAddressMode(int textureKind, int mode) const = 0;
    // filter: the filter enumeration of Direct3D 10 (0x00 .. 0x15, 0x55).
    virtual bool supportsFilter(int textureKind, int filter) const = 0;
    virtual bool supportsDepthBiasClamp(bool required) const = 0;
    virtual bool supportsTextureArray(bool required) const = 0;
    // deviceType: 1 hardware, 2 reference, 3 software; else unknown.
    virtual bool init(uint32_t adapterIndex, int deviceType) = 0;
    virtual void release();

    const DeviceCaps& caps() const { return m_caps; }

protected:
    // The adapter's view of this API, null when there is none.
    virtual const GraphicsApiDevice* view() const = 0;
    virtual FormatTable::Api api() const = 0;
    // Fills the float-format flags by asking supportsFormat, then rates.
    void probeAndRate();
    // The view's entry of a format index and the table lookup of uses.
    bool hasUses(int index, const char* const* uses, int count) const;
    int qualityLevels(int index, uint32_t sampleCount) const;

    DeviceCaps m_caps;
    int m_level = 5;
    int m_deviceType = 0;
    uint32_t m_adapterIndex = 0;
    bool m_ready = false;
};

}  // namespace Tessor::HWComp
