#pragma once

// The product-identifier component, loaded at run time from the folder of the
// program that uses it ("Zel.so"). Its one export, "getZelPackage", takes no
// argument and returns an XML text listing product packages in the
// length-prefixed string layout: the pointer is to UTF-16 characters, and the
// 32-bit count of their bytes stands right before them. The component owns
// the text; it stays valid until the next call or until it is unloaded.
#include <cstdint>
#include <cstring>

using GetZelPackageFunction = const char16_t* (*)();

inline constexpr const char* kZelComponentFile = "Zel.so";
inline constexpr const char* kZelPackageExport = "getZelPackage";

// The number of characters of a length-prefixed text (0 for null).
inline uint32_t zelStringLength(const char16_t* text) {
    if (!text) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(bytes), sizeof(bytes));
    return bytes / 2;
}
