#pragma once

#include <string>

// Environment references of configured texts (parameters, command lines,
// transform lists): each "%NAME%" (letters, digits, "_", "(" and ")") is
// replaced by what PathUtil::ExpandEnvString makes of that reference alone
// (a Windows folder the known-folder layer maps, else the environment
// variable), once, never scanning an inserted value again; unknown names
// stay as written. The rest of the text is left as it stands (it is not
// taken for a path). At most maxLength characters result; past that the text
// is returned unchanged.
namespace EnvExpansion {

constexpr size_t maxLength = 1 << 20;

std::wstring ExpandReferences(const std::wstring& text);

}  // namespace EnvExpansion
