/*
 * Answers capability questions for an adapter's Direct3D 10 device from the shared device table
 * and from fixed limits. init picks the limits by version and hands them to probeAndRate. Later
 * format queries look the table entry up again through view(), so they fail when that entry is
 * absent.
 */
#include "hardware-checks/DeviceInfoDx10.h"

#include "devices/GraphicsDeviceTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/DeviceSupport.h"

#include <QStringList>

namespace Tessor::HWComp {

using namespace DeviceSupport;

DeviceCaps DeviceInfoDx10::dx10Caps(bool is101)
{
    DeviceCaps c;
    const ShaderCaps shader{is101 ? 4.1f : 4.0f, 14, 4096, 65535, 128};
    c.shaders[1] = c.shaders[2] = c.shaders[3] = shader;
    c.maxVertexIndex = 33554432;
    c.maxPrimitiveCount = 2147483647;
    c.maxStreams = c.texCoordSets = is101 ? 32 : 16;
    c.maxUserClipPlanes = 8;
    c.texture2D = {8192, 8192, 512, true};
    c.textureCube = {8192, 8192, 1, true};
    c.textureVolume = {2048, 2048, 2048, true};
    c.simultaneousRenderTargets = 8;
    c.independentTargetDepths = true;
    c.vertexTextures = 1;
    c.maxAnisotropy = 16;
    c.maxTextureRepeat = 8192;
    c.occlusionQuery = true;
    c.api10Features = true;
    return c;
}

const GraphicsApiDevice* DeviceInfoDx10::view() const
{
    const GraphicsAdapter* a = HwSharedState::instance().adapter(m_adapterIndex);
    return a && a->d3d10.present ? &a->d3d10 : nullptr;
}

void DeviceInfoDx10::release()
{
    ADeviceInfo::release();
    m_is101 = false;
}

bool DeviceInfoDx10::init(uint32_t adapterIndex, int deviceType)
{
    release();
    m_deviceType = deviceType;
    m_adapterIndex = adapterIndex;
    // view() reads m_adapterIndex, so the index has to be stored before this call.
    const GraphicsApiDevice* v = view();
    // Unknown device types are created as hardware devices.
    const char* type = typeName(deviceType);
    if (!viewHasType(v, type ? type : "HAL")) return false;
    // Version text other than 10.1 is taken as 10.0. The pointer cannot be null here, as
    // viewHasType has refused null.
    m_is101 = v->version == QLatin1String("10.1");
    m_caps = dx10Caps(m_is101);
    probeAndRate();
    m_ready = true;
    return true;
}

bool DeviceInfoDx10::supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const
{
    // Two slots are enough because dxgiUses writes at most two words; a longer list there needs
    // more room here.
    const char* uses[2];
    int n = 0;
    if (!view() || !dxgiUses(usage, false, uses, n) || !hasUses(index, uses, n)) return false;
    static const int kBlendable10[5] = {50, 46, 54, 36, 37};
    if (usage == 0x4 && !blendableOnly(index, kBlendable10)) return false;
    // Quality counts from 0: with 1 level, quality 0 passes and quality 1 does not.
    return qualityLevels(index, sampleCount) > int(sampleQuality);
}

}  // namespace Tessor::HWComp
