/*
 * Gives each format a fixed index and tells which API can express it. name and indexOf translate
 * between index and text, and isMapped reads the per-API flags of the entry. Indexes 0 and kEnd
 * are special: neither has a name, yet isMapped accepts both. The table is constant, so lookups
 * share no changing state.
 */
#include "hardware-checks/FormatTable.h"

#include <strings.h>

namespace Tessor::HWComp::FormatTable {

namespace {

// Name, mapped on DXGI (D3D10 and D3D11), mapped on Direct3D 9.
struct Entry {
    const char* name;
    bool dxgi;
    bool d3d9;
};

// The position is the index, and other code writes it as a plain number: 38 is R32_FLOAT in
// kFloatFormatIndexes, and 50 is R10G10B10A2_UNORM in the blend lists. An entry added in the
// middle would shift those.
const Entry kEntries[kEnd] = {
    {"", false, false},
    {"D24S8", true, true},
    {"D24X8", true, true},
    {"D32_FLOAT", true, true},
    {"R24G8", true, false},
    {"R24X8", true, false},
    {"X1_UNORM", true, true},
    {"X1_UNORM_SRGB", true, true},
    {"X2_UNORM", true, true},
    {"X2_UNORM_SRGB", true, true},
    {"X2_UNORM_PREALPHA", true, true},
    {"X3_UNORM", true, true},
    {"X3_UNORM_SRGB", true, true},
    {"X3_UNORM_PREALPHA", true, true},
    {"X4_UNORM", true, false},
    {"X4_SNORM", true, false},
    {"X5_UNORM", true, false},
    {"X5_SNORM", true, false},
    {"R9G9B9E5_FLOAT", true, false},
    {"R1_UNORM", true, false},
    {"A8", true, true},
    {"R8_UNORM", true, false},
    {"R8_SNORM", true, false},
    {"R8_UINT", true, false},
    {"R8_SINT", true, false},
    {"L8", false, true},
    {"R16_FLOAT", true, true},
    {"R16_UNORM", true, false},
    {"R16_SNORM", true, false},
    {"R16_UINT", true, true},
    {"R16_SINT", true, false},
    {"L16", false, true},
    {"R8G8_UNORM", true, false},
    {"R8G8_SNORM", true, true},
    {"R8G8_UINT", true, false},
    {"R8G8_SINT", true, false},
    {"B5G5R5A1", true, true},
    {"B5G6R5", true, true},
    {"R32_FLOAT", true, true},
    {"R32_UINT", true, true},
    {"R32_SINT", true, false},
    {"R16G16_FLOAT", true, true},
    {"R16G16_UNORM", true, true},
    {"R16G16_SNORM", true, true},
    {"R16G16_UINT", true, false},
    {"R16G16_SINT", true, false},
    {"R8G8B8A8_UNORM", true, true},
    {"R8G8B8A8_SNORM", true, true},
    {"R8G8B8A8_UINT", true, false},
    {"R8G8B8A8_SINT", true, false},
    {"R10G10B10A2_UNORM", true, true},
    {"R10G10B10A2_UINT", true, false},
    {"B8G8R8A8", true, true},
    {"B8G8R8X8", true, true},
    {"R8G8B8X8", false, true},
    {"R32G32_FLOAT", true, true},
    {"R32G32_UINT", true, false},
    {"R32G32_SINT", true, false},
    {"R16G16B16A16_FLOAT", true, true},
    {"R16G16B16A16_UNORM", true, true},
    {"R16G16B16A16_SNORM", true, true},
    {"R16G16B16A16_UINT", true, false},
    {"R16G16B16A16_SINT", true, false},
    {"R32G32B32_FLOAT", true, false},
    {"R32G32B32_UINT", true, false},
    {"R32G32B32_SINT", true, false},
    {"R32G32B32A32_FLOAT", true, true},
    {"R32G32B32A32_UINT", true, false},
    {"R32G32B32A32_SINT", true, false},
    {"A8B8G8R8", false, false},
};

}  // namespace

// An index out of range gives an empty string rather than null, so the result can be used as text
// directly.
const char* name(int index) { return index > 0 && index < kEnd ? kEntries[index].name : ""; }

int indexOf(const std::string& text)
{
    // Case is ignored, so "r32_float" gives 38. The search skips entry 0, whose index also stands
    // for not found.
    for (int i = 1; i < kEnd; ++i)
        if (strcasecmp(kEntries[i].name, text.c_str()) == 0) return i;
    return 0;
}

bool isMapped(Api api, int index)
{
    // Entry 0 has both flags false and kEnd lies past the table, so both need their answer before
    // the lookup.
    if (index == 0 || index == kEnd) return true;
    if (index < 0 || index > kEnd) return false;
    // For example, L8 at 25 is mapped on Direct3D 9 only, and R8_UNORM at 21 on Direct3D 10 and 11
    // only.
    return api == Api::D3D9 ? kEntries[index].d3d9 : kEntries[index].dxgi;
}

}  // namespace Tessor::HWComp::FormatTable
