#pragma once

#include <cstdint>
#include <string>

// The Windows release the engine's checks compare against. This system is
// no Windows, so the release is a setting: "Setup/WindowsVersion" of the
// suite settings in the requirement form "major.minor.build.;spMajor.spMinor"
// (default "6.2.9200.;0.0", what Windows 8 and later report to a program
// without a compatibility manifest), and "Setup/WindowsProductType"
// (1 workstation, the default; 2 domain controller; 3 server).
struct WindowsVersionInfo {
    uint32_t platformId = 2;  // NT
    uint32_t major = 6;
    uint32_t minor = 2;
    uint32_t build = 9200;
    uint32_t spMajor = 0;
    uint32_t spMinor = 0;
    uint32_t productType = 1;
};

namespace WindowsVersion {

// The emulated running release; a setting that does not parse gives the
// default.
WindowsVersionInfo running();
// Reads "major.minor.build.;spMajor.spMinor": the text split at "." and ";",
// empty items dropped, missing fields 0. False (out unchanged) when an item
// is not a decimal number of at most 9 digits or there are more than five.
bool parse(const std::wstring& text, WindowsVersionInfo& out);
// The requirement form of five numbers.
std::wstring format(uint32_t major, uint32_t minor, uint32_t build, uint32_t spMajor, uint32_t spMinor);

}  // namespace WindowsVersion
