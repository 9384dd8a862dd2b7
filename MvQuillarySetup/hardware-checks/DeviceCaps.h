#pragma once

#include <cstdint>

namespace Tessor::HWComp {

// One shader stage's limits; version is major + minor / 10 (3.0, 4.1, 5.0).
struct ShaderCaps {
    float version = 0;
    int32_t constantBufferSlots = 0;
    int32_t constantsPerBuffer = 0;
    int32_t instructionSlots = 0;
    int32_t textureSlots = 0;
};

struct TextureLimits {
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t maxDepth = 0;
    bool nonPowerOfTwo = false;
};

// What a device can do, condensed into one record that rates against the
// capability tiers. shaders[1] vertex, [2] geometry, [3] pixel; [0] and [4]
// stay zero. floatFormats[f][u]: float format f (R32, R32G32, R32G32B32A32,
// R16, R16G16, R16G16B16A16) usable as u (2D, cube, volume, render target).
struct DeviceCaps {
    ShaderCaps shaders[5];
    bool limitation = false;
    int32_t maxVertexIndex = 0;
    int32_t maxPrimitiveCount = 0;
    int32_t maxStreams = 0;
    int32_t texCoordSets = 0;
    int32_t maxUserClipPlanes = 0;
    TextureLimits texture2D, textureCube, textureVolume;
    bool floatFormats[6][4] = {};
    int32_t simultaneousRenderTargets = 0;
    int32_t slots11 = 0;
    bool independentTargetDepths = false;
    int32_t vertexTextures = 0;
    int32_t maxAnisotropy = 0;
    int32_t maxTextureRepeat = 0;
    bool occlusionQuery = false;
    bool api10Features = false;
};

// The nine capability tiers; tier k stands for level tierToLevel(k).
const DeviceCaps& capabilityTier(int tier);
// 20, 21, 30, 31, 40, 41, 45, 50 -> 1..8; anything else 0.
int levelToTier(int level);
// 0..8 -> 5, 20, 21, 30, 31, 40, 41, 45, 50; anything else 5.
int tierToLevel(int tier);
// True when caps meets every rated field of the tier.
bool meetsTier(const DeviceCaps& caps, const DeviceCaps& tier);
// The level of caps: 5, raised through the tiers 1..8 while each is met.
int rateCaps(const DeviceCaps& caps);

// The table indexes of the six float formats, in record order, and the
// usage codes of the four uses probed for each.
extern const int kFloatFormatIndexes[6];
extern const uint32_t kFloatFormatUsages[4];

}  // namespace Tessor::HWComp
