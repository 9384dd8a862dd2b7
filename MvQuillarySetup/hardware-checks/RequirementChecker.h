#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace Tessor::HWComp {

class ADeviceInfo;
class ASystemInfo;

// Result codes of a hardware check: 0 met, else the worst failure (codes
// compare as signed 32-bit numbers, so a higher code is worse).
enum HwResult : int32_t {
    HwOk = 0,
    RulesUnavailable = int32_t(0x8FFF0001u),
    NoMatchingDevice = int32_t(0x8FFF0002u),
    DeviceBlacklisted = int32_t(0x8FFF0003u),
    LevelNotSupported = int32_t(0x8FFF0004u),
    DepthBiasClampNotSupported = int32_t(0x8FFF0005u),
    TextureArrayNotSupported = int32_t(0x8FFF0006u),
    AddressModeNotSupported = int32_t(0x8FFF0007u),
    FilterNotSupported = int32_t(0x8FFF0008u),
    FormatNotSupported = int32_t(0x8FFF0009u),
};

// Checks the machine's graphics devices against a rule file (path may be
// null). RulesUnavailable when the file is missing, unreadable, larger than
// 4 MiB, nested deeper than 64 elements, not well-formed XML, or lacks an
// attribute the matching reads (name, type and FL of DeviceInfo; format,
// sample_count and sample_level (0..255) of FormatInfo; type of TextureInfo;
// id of Vendor and DeviceGroup; version, OSID and API of Driver).
int32_t checkHardwareRequirements(const wchar_t* rulePath);

// Packs a.b.c.d as a<<48 | b<<32 | c<<16 | d (each part kept in 16 bits).
uint64_t packDriverVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// True when a piece of the list (split at blanks and commas, each read as
// hexadecimal) equals id.
bool idInHexList(const char* list, uint32_t id);
// "[a.b.c.d,e.f.g.h]" or "a.b.[c.d,e.f]": low <= version <= high.
bool driverVersionInRange(const char* text, uint64_t version);
// "a.b.c.d": parts before each "." are a, b, c, the part after the last is d.
bool driverVersionEquals(const char* text, uint64_t version);
// Both texts lowered and compared.
bool equalsNoCase(const char* a, const char* b);

// One rule file and the matching over it.
class RequirementChecker {
public:
    RequirementChecker();
    ~RequirementChecker();

    int32_t run(const wchar_t* rulePath);
    // Reads and validates the document; false leaves no document.
    bool loadRules(const wchar_t* rulePath);
    bool loadRulesFromText(const std::string& text);

    bool isBlacklisted(uint32_t vendorId, uint32_t deviceId, uint64_t driverVersion, uint32_t osId, int api) const;
    bool isSystemBlacklisted(ASystemInfo& system) const;

    int deviceInfoCount() const;
    int deviceApi(int entry) const;    // 0 D3D9, 1 D3D10, 2 D3D11, 3 OGL, -1 other
    int deviceType(int entry) const;   // 0 empty, 1 HAL, 2 REF, 3 SW, -1 other
    int deviceLevel(int entry) const;  // 5 empty, 20 .. 50, 0 other
    bool depthBiasClampRequired(int entry) const;
    bool textureArrayRequired(int entry) const;
    int formatInfoCount(int entry) const;
    uint32_t formatRequirement(int entry, int format) const;
    int textureInfoCount(int entry) const;
    uint16_t textureRequirement(int entry, int texture) const;

    bool checkFormats(int entry, const ADeviceInfo& device);
    bool checkTextures(int entry, const ADeviceInfo& device);

    int32_t lastError() const { return m_lastError; }

private:
    const TiXmlElement* requirement() const;
    const TiXmlElement* deviceInfo(int entry) const;
    bool validate() const;

    std::unique_ptr<TiXmlDocument> m_document;
    int32_t m_lastError = 0;
};

}  // namespace Tessor::HWComp
