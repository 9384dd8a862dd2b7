#pragma once

#include <string>

namespace Tessor::HWComp {

// The render formats a rule file names, by index 1..69 (0 no format, 70 the
// end marker), and which of them each API maps to a format of its own.
namespace FormatTable {

constexpr int kEnd = 70;
enum class Api { D3D9, D3D10, D3D11 };

// The rule file's name of an index ("" for 0 and indexes of 70 and above).
const char* name(int index);
// The index of a name compared without regard to case; 0 when none.
int indexOf(const std::string& name);
// True for 0 and 70, false above 70, else whether the API has a format for
// the index.
bool isMapped(Api api, int index);

}  // namespace FormatTable
}  // namespace Tessor::HWComp
