/*
 * Turns device type numbers, version text and usage codes into the forms the device classes
 * compare with the device table. The helpers keep no state, and the names and words they hand out
 * are string literals that need no freeing.
 */
#include "hardware-checks/DeviceSupport.h"

#include <QStringList>

namespace Tessor::HWComp::DeviceSupport {

const char* typeName(int deviceType)
{
    switch (deviceType) {
    case 1: return "HAL";
    case 2: return "REF";
    case 3: return "SW";
    default: return nullptr;
    }
}

bool viewHasType(const GraphicsApiDevice* v, const char* type)
{
    // Null for either argument gives false, so callers may pass the results of view() and
    // typeName() unchecked.
    return v && v->present && type && v->types.contains(QLatin1String(type));
}

float shaderVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // A missing part or bad text reads as 0, so "3" gives 3.0 and empty text gives 0.0.
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return float(major) + float(minor) / 10.0f;
}

bool blendableOnly(int index, const int (&allowed)[5])
{
    for (int a : allowed)
        if (a == index) return true;
    return false;
}

// The format-support words that a usage code needs on Direct3D 10 and 11;
// false for codes the API refuses.
bool dxgiUses(uint32_t usage, bool dx11, const char** uses, int& n)
{
    n = 0;
    // The whole code is matched, not its bits, so 0x401 has its own case and 0x9 is refused with n
    // at 0.
    switch (usage) {
    case 0x1: uses[n++] = "rendertarget"; return true;
    case 0x2: uses[n++] = "depthstencil"; return true;
    case 0x4: uses[n++] = "rendertarget"; return true;
    case 0x8: uses[n++] = "texture1d"; uses[n++] = "texture2d"; return true;
    case 0x10: uses[n++] = "texturecube"; return true;
    case 0x20: uses[n++] = "texture3d"; return true;
    case 0x200: uses[n++] = "dynamic"; return true;
    case 0x400: uses[n++] = "blendable"; return true;
    case 0x401: uses[n++] = "rendertarget"; uses[n++] = "blendable"; return true;
    case 0x800:
        if (!dx11) return false;
        uses[n++] = "sample";
        return true;
    default: return false;
    }
}

}  // namespace Tessor::HWComp::DeviceSupport
