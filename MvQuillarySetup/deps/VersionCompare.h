#pragma once

#include <string>

// Product versions ("2.0.10.0") compared part by part as numbers.
namespace VersionCompare {

// -1, 0 or 1 as a is lower than, equal to or higher than b. Parts are split
// at "."; each part's leading decimal digits are its number (a part without
// digits, or a missing part, counts as 0), so "2.0" equals "2.0.0" and
// "2.10" is higher than "2.9". Numbers of any length compare correctly.
int Compare(const std::wstring& a, const std::wstring& b);

}  // namespace VersionCompare
