#pragma once

#include "devices/GraphicsDeviceTable.h"

#include <cstdint>

// Helpers the device classes share.
namespace Tessor::HWComp::DeviceSupport {

// The device table's name of a device type (1 HAL, 2 REF, 3 SW); null for
// any other type.
const char* typeName(int deviceType);
bool viewHasType(const GraphicsApiDevice* view, const char* type);
// "3.0" -> 3.0f (major + minor / 10).
float shaderVersion(const QString& text);
// True when index is one of the five formats blending is allowed for.
bool blendableOnly(int index, const int (&allowed)[5]);
// The format-support words a usage code needs on Direct3D 10 and 11; false
// for codes the API refuses (0x800 is Direct3D 11's only).
bool dxgiUses(uint32_t usage, bool dx11, const char** uses, int& n);

}  // namespace Tessor::HWComp::DeviceSupport
