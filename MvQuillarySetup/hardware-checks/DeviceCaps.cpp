/*
 * Holds the capability tiers and rates a device's capabilities against them. The rows of kRows are
 * expanded once by makeTier into DeviceCaps records, so meetsTier compares tiers and devices in
 * the same form. rateCaps climbs from tier 1 and stops at the first tier that is not met, and
 * kLevels turns the tier reached into the returned level. Row k of the table is tier k + 1, while
 * tier 0 keeps the zero defaults.
 */
#include "hardware-checks/DeviceCaps.h"

namespace Tessor::HWComp {

// These are positions in FormatTable's kEntries, for instance 38 for R32_FLOAT and 58 for
// R16G16B16A16_FLOAT, so inserting an entry there shifts them.
const int kFloatFormatIndexes[6] = {38, 55, 66, 26, 41, 58};
const uint32_t kFloatFormatUsages[4] = {0x8, 0x10, 0x20, 0x1};

namespace {

// One tier's values in table order (see DeviceCaps).
struct TierRow {
    float vVersion;
    int vSlots, vConsts, vInstr, vTex;
    bool geometry;
    float pVersion;
    int pSlots, pConsts, pInstr, pTex;
    bool limitation;
    int maxVertexIndex, maxPrimitiveCount, maxStreams, texCoordSets, clipPlanes;
    int t2dSize, t2dDepth, tCubeSize, tVolume;
    bool nonPow2;
    // One string per float format in the order of kFloatFormatIndexes, one character per use in
    // the order of kFloatFormatUsages; "1000" asks for 2D textures only.
    const char* floats[6];
    int rts, slots11, vertexTextures, anisotropy, repeat;
    bool occlusion, api10;
};

// Rows are filled by position, so a new TierRow field needs a value at the same place in all eight
// rows. Their order must match kLevels from index 1 on.
const TierRow kRows[8] = {
    {0, 0, 0, 0, 0, false, 2.0f, 1, 32, 96, 8, true, 65534, 65535, 8, 8, 0, 2048, 1, 2048, 256, false,
     {"0000", "0000", "0000", "0000", "0000", "0000"}, 1, 0, 0, 1, 0, false, false},
    {2.0f, 1, 256, 256, 0, false, 2.0f, 1, 32, 96, 8, true, 65534, 65535, 8, 8, 0, 2048, 1, 2048, 256, false,
     {"1000", "0000", "1000", "0000", "1000", "1000"}, 1, 0, 0, 8, 2048, true, false},
    {3.0f, 1, 256, 512, 4, false, 3.0f, 1, 224, 512, 16, false, 1048575, 1048575, 16, 8, 6, 4096, 1, 4096, 256, false,
     {"1000", "1000", "1000", "0000", "1000", "1111"}, 4, 0, 1, 16, 4096, true, false},
    {3.0f, 1, 256, 512, 4, false, 3.0f, 1, 224, 4096, 16, false, 1048575, 1048575, 16, 8, 6, 4096, 1, 4096, 256, true,
     {"1000", "1000", "1000", "0000", "1000", "1111"}, 4, 0, 1, 16, 4096, true, false},
    {4.0f, 12, 4096, 16384, 32, true, 4.0f, 12, 4096, 16384, 32, false, 33554432, 11184810, 16, 8, 6, 8192, 512, 8192,
     2048, true, {"1111", "1111", "1111", "1111", "1111", "1111"}, 8, 0, 1, 16, 8192, true, true},
    {4.01f, 14, 4096, 65535, 128, true, 4.01f, 14, 4096, 65535, 128, false, 33554432, 11184810, 16, 16, 8, 8192, 512,
     8192, 2048, true, {"1111", "1111", "1111", "1111", "1111", "1111"}, 8, 0, 1, 16, 8192, true, true},
    {4.1f, 14, 4096, 65535, 128, true, 4.1f, 14, 4096, 65535, 128, false, 33554432, 11184810, 32, 32, 8, 8192, 512,
     8192, 2048, true, {"1111", "1111", "1111", "1111", "1111", "1111"}, 8, 0, 1, 16, 8192, true, true},
    {5.0f, 14, 4096, 65535, 128, true, 5.0f, 14, 4096, 65535, 128, false, 33554432, 11184810, 32, 32, 8, 16384, 2048,
     16384, 2048, true, {"1111", "1111", "1111", "1111", "1111", "1111"}, 8, 8, 1, 16, 16384, true, true},
};

DeviceCaps makeTier(const TierRow& r)
{
    DeviceCaps c;
    c.shaders[1] = {r.vVersion, r.vSlots, r.vConsts, r.vInstr, r.vTex};
    // Without geometry the stage stays zero, which a device without geometry shaders still meets.
    if (r.geometry) c.shaders[2] = c.shaders[1];
    c.shaders[3] = {r.pVersion, r.pSlots, r.pConsts, r.pInstr, r.pTex};
    c.limitation = r.limitation;
    c.maxVertexIndex = r.maxVertexIndex;
    c.maxPrimitiveCount = r.maxPrimitiveCount;
    c.maxStreams = r.maxStreams;
    c.texCoordSets = r.texCoordSets;
    c.maxUserClipPlanes = r.clipPlanes;
    c.texture2D = {r.t2dSize, r.t2dSize, r.t2dDepth, r.nonPow2};
    c.textureCube = {r.tCubeSize, r.tCubeSize, 1, r.nonPow2};
    c.textureVolume = {r.tVolume, r.tVolume, r.tVolume, r.nonPow2};
    for (int f = 0; f < 6; ++f)
        for (int u = 0; u < 4; ++u) c.floatFormats[f][u] = r.floats[f][u] == '1';
    c.simultaneousRenderTargets = r.rts;
    c.slots11 = r.slots11;
    c.vertexTextures = r.vertexTextures;
    c.maxAnisotropy = r.anisotropy;
    c.maxTextureRepeat = r.repeat;
    c.occlusionQuery = r.occlusion;
    c.api10Features = r.api10;
    return c;
}

struct Tiers {
    DeviceCaps tiers[9];
    Tiers()
    {
        for (int k = 0; k < 8; ++k) tiers[k + 1] = makeTier(kRows[k]);
    }
};

bool shaderMeets(const ShaderCaps& d, const ShaderCaps& t)
{
    return d.version >= t.version && d.constantBufferSlots >= t.constantBufferSlots &&
           d.constantsPerBuffer >= t.constantsPerBuffer && d.instructionSlots >= t.instructionSlots &&
           d.textureSlots >= t.textureSlots;
}

bool textureMeets(const TextureLimits& d, const TextureLimits& t)
{
    // A tier that asks for non-power-of-two textures needs them; one that does not accepts either
    // kind.
    return d.maxWidth >= t.maxWidth && d.maxHeight >= t.maxHeight && d.maxDepth >= t.maxDepth &&
           (d.nonPowerOfTwo || !t.nonPowerOfTwo);
}

constexpr int kLevels[9] = {5, 20, 21, 30, 31, 40, 41, 45, 50};

}  // namespace

const DeviceCaps& capabilityTier(int tier)
{
    // Built on the first call and shared after that, so the returned reference stays valid for
    // later comparisons.
    static const Tiers tiers;
    return tiers.tiers[tier >= 0 && tier <= 8 ? tier : 0];
}

int levelToTier(int level)
{
    // The search starts at 1 because level 5 and an unknown level both give 0.
    for (int k = 1; k <= 8; ++k)
        if (kLevels[k] == level) return k;
    return 0;
}

int tierToLevel(int tier) { return tier >= 0 && tier <= 8 ? kLevels[tier] : 5; }

bool meetsTier(const DeviceCaps& d, const DeviceCaps& t)
{
    for (int s = 1; s <= 3; ++s)
        if (!shaderMeets(d.shaders[s], t.shaders[s])) return false;
    if (d.maxVertexIndex < t.maxVertexIndex || d.maxPrimitiveCount < t.maxPrimitiveCount ||
        d.maxStreams < t.maxStreams || d.texCoordSets < t.texCoordSets || d.maxUserClipPlanes < t.maxUserClipPlanes ||
        d.simultaneousRenderTargets < t.simultaneousRenderTargets || d.slots11 < t.slots11 ||
        d.maxAnisotropy < t.maxAnisotropy || d.maxTextureRepeat < t.maxTextureRepeat)
        return false;
    if (!textureMeets(d.texture2D, t.texture2D) || !textureMeets(d.textureCube, t.textureCube) ||
        !textureMeets(d.textureVolume, t.textureVolume))
        return false;
    for (int f = 0; f < 6; ++f)
        for (int u = 0; u < 4; ++u)
            if (t.floatFormats[f][u] && !d.floatFormats[f][u]) return false;
    if ((t.vertexTextures && !d.vertexTextures) || (t.occlusionQuery && !d.occlusionQuery) ||
        (t.api10Features && !d.api10Features))
        return false;
    // The limitation flag counts the other way round: a device that has it meets only tiers that
    // have it too, which are tiers 1 and 2.
    if (d.limitation && !t.limitation) return false;
    return true;
}

int rateCaps(const DeviceCaps& caps)
{
    int level = 5;
    for (int k = 1; k <= 8; ++k) {
        // A gap ends the climb even if a higher tier would pass. For example, dx10Caps(false) with
        // all float formats usable passes tier 5 but fails tier 6, since version 4.0 is below
        // 4.01, so the level is 40.
        if (!meetsTier(caps, capabilityTier(k))) break;
        level = tierToLevel(k);
    }
    return level;
}

}  // namespace Tessor::HWComp
