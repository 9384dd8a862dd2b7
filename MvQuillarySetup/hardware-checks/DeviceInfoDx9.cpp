/*
 * Turns a Direct3D 9 adapter's named capability values into a DeviceCaps record and answers
 * format, address mode and filter queries. init copies and clamps the values, fills in fixed
 * shader limits where the table is not asked, and then calls probeAndRate. The queries read the
 * table again through view() and capsValue, so they answer false when the adapter has no Direct3D
 * 9 entry. init records no geometry shader and no api10Features, which tiers 5 and up ask for.
 */
#include "hardware-checks/DeviceInfoDx9.h"

#include "devices/GraphicsDeviceTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/DeviceSupport.h"

#include <QStringList>

namespace Tessor::HWComp {

namespace {
// Direct3D 9 capability bits the device answers from.
constexpr uint32_t kTexPow2 = 0x2, kTexNonPow2Conditional = 0x100, kTexCubePow2 = 0x20000, kTexVolumePow2 = 0x40000;
constexpr uint32_t kMiscIndependentBitDepths = 0x40000;
constexpr uint32_t kMinPoint = 0x100, kMinLinear = 0x200, kMinAnisotropic = 0x400;
constexpr uint32_t kMipPoint = 0x10000, kMipLinear = 0x20000;
constexpr uint32_t kMagPoint = 0x1000000, kMagLinear = 0x2000000, kMagAnisotropic = 0x4000000;
}  // namespace

using namespace DeviceSupport;

const GraphicsApiDevice* DeviceInfoDx9::view() const
{
    const GraphicsAdapter* a = HwSharedState::instance().adapter(m_adapterIndex);
    return a && a->d3d9.present ? &a->d3d9 : nullptr;
}

uint32_t DeviceInfoDx9::capsValue(const char* name) const
{
    const GraphicsApiDevice* v = view();
    if (!v) return 0;
    // Missing or non-numeric entries read as 0, and so do negative values and those too large for
    // 32 bits, instead of wrapping.
    const double d = v->caps.value(QLatin1String(name)).toDouble();
    return d > 0 && d <= 4294967295.0 ? uint32_t(d) : 0;
}

bool DeviceInfoDx9::init(uint32_t adapterIndex, int deviceType)
{
    release();
    m_deviceType = deviceType;
    m_adapterIndex = adapterIndex;
    const GraphicsApiDevice* v = view();
    // An unknown type gives a null name, which viewHasType refuses; the Direct3D 10 class falls
    // back to HAL instead.
    if (!viewHasType(v, typeName(deviceType))) return false;
    const QJsonObject& c = v->caps;
    // The clamp keeps a value such as 0xFFFFFFFF from turning into -1, which would fail the tier
    // minimums.
    const auto i32 = [&](const char* n) { return int32_t(std::min<uint32_t>(capsValue(n), 0x7FFFFFFF)); };
    m_caps.maxVertexIndex = i32("MaxVertexIndex");
    m_caps.maxPrimitiveCount = i32("MaxPrimitiveCount");
    m_caps.maxStreams = i32("MaxStreams");
    m_caps.maxUserClipPlanes = i32("MaxUserClipPlanes");
    m_caps.simultaneousRenderTargets = i32("NumSimultaneousRTs");
    m_caps.maxAnisotropy = i32("MaxAnisotropy");
    m_caps.maxTextureRepeat = i32("MaxTextureRepeat");
    // The low 16 bits of FVFCaps hold the number of texture coordinate sets; the higher bits are
    // flags.
    m_caps.texCoordSets = int32_t(capsValue("FVFCaps") & 0xFFFF);
    m_caps.independentTargetDepths = capsValue("PrimitiveMiscCaps") & kMiscIndependentBitDepths;
    const uint32_t tex = capsValue("TextureCaps");
    const int32_t width = i32("MaxTextureWidth");
    const int32_t volume = i32("MaxVolumeExtent");
    // Needs both bits clear, because 0x100 means support only under conditions, which does not
    // count as full support here.
    m_caps.texture2D = {width, width, 1, !(tex & kTexPow2) && !(tex & kTexNonPow2Conditional)};
    m_caps.textureCube = {width, width, 1, !(tex & kTexCubePow2) && !(tex & kTexNonPow2Conditional)};
    m_caps.textureVolume = {volume, volume, volume, !(tex & kTexVolumePow2) && !(tex & kTexNonPow2Conditional)};
    ShaderCaps& vs = m_caps.shaders[1];
    vs.version = shaderVersion(c.value(QLatin1String("VertexShaderVersion")).toString());
    vs.constantBufferSlots = 1;
    vs.constantsPerBuffer = i32("MaxVertexShaderConst");
    // Below 3.0 the limits are fixed at 256 instructions and no vertex textures, just what tier 2
    // asks for. A missing version reads as 0.0 and lands here too.
    if (vs.version < 3.0f) {
        vs.instructionSlots = 256;
        vs.textureSlots = 0;
    } else {
        vs.instructionSlots = i32("MaxVertexShader30InstructionSlots");
        vs.textureSlots = 4;
    }
    ShaderCaps& ps = m_caps.shaders[3];
    ps.version = shaderVersion(c.value(QLatin1String("PixelShaderVersion")).toString());
    ps.constantBufferSlots = 1;
    if (ps.version < 3.0f) {
        ps.constantsPerBuffer = 32;
        ps.instructionSlots = i32("PS20NumInstructionSlots");
        ps.textureSlots = 8;
    } else {
        ps.constantsPerBuffer = 224;
        // With 512 slots the pixel shader is enough for tier 3; tier 4 asks for 4096.
        ps.instructionSlots = i32("MaxPixelShader30InstructionSlots");
        ps.textureSlots = 16;
    }
    m_caps.vertexTextures = vs.version >= 3.0f;
    m_caps.occlusionQuery = c.value(QLatin1String("OcclusionQuery")).toBool();
    m_caps.api10Features = false;
    probeAndRate();
    m_ready = true;
    return true;
}

bool DeviceInfoDx9::supportsFormat(int index, uint32_t usage, uint32_t sampleCount, uint32_t sampleQuality) const
{
    if (!view()) return false;
    // The usage code's bits, lowest first, become the uses the format needs.
    const char* uses[8];
    int n = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t b = 1u << bit;
        if (!(usage & b)) continue;
        // The eight known bits fit the eight slots, and unknown bits are skipped. For example,
        // 0x401 gives rendertarget and blendable.
        switch (b) {
        case 0x1:
        case 0x4: uses[n++] = "rendertarget"; break;
        case 0x2: uses[n++] = "depthstencil"; break;
        case 0x8: uses[n++] = "texture2d"; break;
        case 0x10: uses[n++] = "texturecube"; break;
        case 0x20: uses[n++] = "texture3d"; break;
        case 0x200: uses[n++] = "dynamic"; break;
        case 0x400: uses[n++] = "blendable"; break;
        default: break;
        }
        if (n == 8) break;
    }
    if (!hasUses(index, uses, n)) return false;
    static const int kBlendable9[5] = {50, 52, 53, 36, 37};
    // Only the lone code 0x4 is held to this list; 0x401 relies on the blendable word instead.
    if (usage == 0x4 && !blendableOnly(index, kBlendable9)) return false;
    // Counts 0 and 1 mean no multisampling, which every format has once.
    const int levels = sampleCount <= 1 ? 1 : qualityLevels(index, sampleCount);
    return levels > int(sampleQuality);
}

bool DeviceInfoDx9::supportsAddressMode(int, int mode) const
{
    // Indexed by mode, with slot 0 as a filler. Mode 5 takes 0x20 because 0x10 is Direct3D 9's
    // independent-UV flag, not an address mode.
    static const uint32_t kBits[6] = {0, 0x1, 0x2, 0x4, 0x8, 0x20};
    if (!view() || mode < 1 || mode > 5) return false;
    return capsValue("TextureAddressCaps") & kBits[mode];
}

bool DeviceInfoDx9::supportsFilter(int, int filter) const
{
    if (!view()) return false;
    uint32_t need = 0;
    switch (filter) {
    case 0x00: need = kMinPoint | kMagPoint | kMipPoint; break;
    case 0x01: need = kMinPoint | kMagPoint | kMipLinear; break;
    case 0x04: need = kMinPoint | kMagLinear | kMipPoint; break;
    case 0x05: need = kMinPoint | kMagLinear | kMipLinear; break;
    case 0x10: need = kMinLinear | kMagPoint | kMipPoint; break;
    case 0x11: need = kMinLinear | kMagPoint | kMipLinear; break;
    case 0x14: need = kMinLinear | kMagLinear | kMipPoint; break;
    case 0x15: need = kMinLinear | kMagLinear | kMipLinear; break;
    case 0x55: need = kMinAnisotropic | kMagAnisotropic | kMipLinear; break;
    // Other codes are not tied to a capability bit and pass.
    default: return true;
    }
    // All needed bits must be present: filter 0x15 needs 0x2020200, so a device with linear min
    // and mag but only point mip fails.
    return (capsValue("TextureFilterCaps") & need) == need;
}

}  // namespace Tessor::HWComp
