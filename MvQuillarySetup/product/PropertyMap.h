#pragma once

#include <map>
#include <string>
#include <vector>

// Installer properties kept by name (ordered). Used by the products and the
// setup manager.
using PropertyMap = std::map<std::wstring, std::wstring>;

// The value of name into buffer (size counts the closing zero): true with
// size = its length when it fits; false with size = its length when it does
// not; false with size 0 when the name is absent. The buffer starts empty.
bool GetPropertyMapValue(const PropertyMap& map, const std::wstring& name, wchar_t* buffer, unsigned& size);
// The value, or an empty text.
std::wstring GetPropertyMapText(const PropertyMap& map, const std::wstring& name);
// Sets name (nothing for an empty name); an empty value is kept as empty.
void SetPropertyMapValue(PropertyMap& map, const std::wstring& name, const std::wstring& value);
// Every name gets an entry with an empty value (existing values emptied).
void AddPropertyMapNames(PropertyMap& map, const std::vector<std::wstring>& names);
// NAME="VALUE" followed by a blank for every entry, in name order. A value
// holding a double quote is left out: it would end the quoted value early
// and let the rest of it become parameters of its own.
std::wstring GetPropertyMapCommandLine(const PropertyMap& map);
