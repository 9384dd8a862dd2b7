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

// The installed-product identifier of a setup's media: "getZelValue" takes
// the path of the media's "Zelconfig.xml" (length-prefixed UTF-16) and
// returns the identifier (same layout; null when the configuration has
// none). "setMRFlag" (no arguments) asks for the media-run identifier. The
// stand-in reads <Zel><Id mr="...">...</Id></Zel>: the text of the first Id,
// or its "mr" attribute once setMRFlag was called.
using GetZelValueFunction = const char16_t* (*)(const char16_t* configPath);
using SetMRFlagFunction = void (*)();
inline constexpr const char* kZelValueExport = "getZelValue";
inline constexpr const char* kZelMRFlagExport = "setMRFlag";
