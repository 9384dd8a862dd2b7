/*
 * Reads and writes named values in a caller's property map and renders the map as installer
 * command-line text.
 */
#include "product/PropertyMap.h"

bool GetPropertyMapValue(const PropertyMap& map, const std::wstring& name, wchar_t* buffer, unsigned& size)
{
    if (buffer && size) buffer[0] = L'\0';
    auto it = map.find(name);
    if (it == map.end()) {
        size = 0;
        return false;
    }
    const std::wstring& value = it->second;
    // On entry size is the buffer's capacity with the terminator, on return the length without it:
    // "abc" needs 4, so a size of 3 fails and returns 3, and the caller must allocate one more.
    if (!buffer || value.size() + 1 > size) {
        size = unsigned(value.size());
        return false;
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = L'\0';
    size = unsigned(value.size());
    return true;
}

std::wstring GetPropertyMapText(const PropertyMap& map, const std::wstring& name)
{
    auto it = map.find(name);
    return it == map.end() ? std::wstring() : it->second;
}

void SetPropertyMapValue(PropertyMap& map, const std::wstring& name, const std::wstring& value)
{
    if (name.empty()) return;
    map[name] = value;
}

void AddPropertyMapNames(PropertyMap& map, const std::vector<std::wstring>& names)
{
    // A name already in the map has its value reset to empty.
    for (const auto& n : names) SetPropertyMapValue(map, n, std::wstring());
}

std::wstring GetPropertyMapCommandLine(const PropertyMap& map)
{
    std::wstring out;
    for (const auto& [name, value] : map) {
        // Values are written in quotes without escaping, so a pair that would break the
        // NAME="value" form is left out.
        if (value.find(L'"') != std::wstring::npos || name.find_first_of(L" \t\"=") != std::wstring::npos) continue;
        out += name + L"=\"" + value + L"\" ";
    }
    return out;
}
