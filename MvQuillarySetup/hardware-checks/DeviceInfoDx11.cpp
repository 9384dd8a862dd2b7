/*
 * Builds on the Direct3D 10 device and replaces the table entry, the limits and the format rules
 * with those of Direct3D 11. init turns the table's feature level into limits: 10_0 and 10_1 reuse
 * dx10Caps, and 11_0 starts from it and overwrites what differs. The inherited release() clears
 * m_is101 before the level is read.
 */
#include "hardware-checks/DeviceInfoDx11.h"

#include "devices/GraphicsDeviceTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/DeviceSupport.h"

#include <QStringList>

namespace Tessor::HWComp {

using namespace DeviceSupport;

const GraphicsApiDevice* DeviceInfoDx11::view() const
{
    const GraphicsAdapter* a = HwSharedState::instance().adapter(m_adapterIndex);
    return a && a->d3d11.present ? &a->d3d11 : nullptr;
}

bool DeviceInfoDx11::init(uint32_t adapterIndex, int deviceType)
{
    release();
    m_deviceType = deviceType;
    m_adapterIndex = adapterIndex;
    const GraphicsApiDevice* v = view();
    // The software device is made without the adapter; the others are made
    // on it as hardware devices.
    if (!viewHasType(v, deviceType == 3 ? "SW" : "HAL")) return false;
    if (v->version == QLatin1String("10_0") || v->version == QLatin1String("10_1")) {
        m_is101 = v->version == QLatin1String("10_1");
        m_caps = dx10Caps(m_is101);
    } else if (v->version == QLatin1String("11_0")) {
        // What is not overwritten below stays from the 10.0 record, such as 8 render targets and
        // an anisotropy of 16.
        m_caps = dx10Caps(false);
        const ShaderCaps shader{5.0f, 14, 4096, 65535, 128};
        m_caps.shaders[1] = m_caps.shaders[2] = m_caps.shaders[3] = shader;
        m_caps.maxStreams = m_caps.texCoordSets = 32;
        m_caps.texture2D = {16384, 16384, 2048, true};
        m_caps.textureCube = {16384, 16384, 1, true};
        m_caps.textureVolume = {2048, 2048, 2048, true};
        m_caps.maxTextureRepeat = 16384;
    } else {
        return false;
    }
    // Set for 10_0 and 10_1 too, but their shader version of 4.0 or 4.1 still keeps them below
    // tier 8, which asks for 5.0.
    m_caps.slots11 = 8;
    probeAndRate();
    m_ready = true;
    return true;
}

bool DeviceInfoDx11::supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const
{
    const char* uses[2];
    int n = 0;
    // Passing true makes dxgiUses accept 0x800, which the Direct3D 10 class refuses.
    if (!view() || !dxgiUses(usage, true, uses, n) || !hasUses(index, uses, n)) return false;
    static const int kBlendable11[5] = {50, 46, 54, 36, 37};
    if (usage == 0x4 && !blendableOnly(index, kBlendable11)) return false;
    return qualityLevels(index, sampleCount) > int(sampleQuality);
}

}  // namespace Tessor::HWComp
