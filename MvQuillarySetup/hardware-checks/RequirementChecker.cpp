/*
 * Decides whether the machine meets a rule file by trying Direct3D 11, 10 and 9 in turn and
 * stopping at the first DeviceInfo entry that a device satisfies. Loading puts size, nesting,
 * parse and attribute checks before the matching, which then walks the XML tree anew for each
 * question by entry index. Format and texture rules are packed into bit words and tested bit by
 * bit against the device. Failures are ranked by code, so without a pass the result is the worst
 * one. The query methods read m_document and give only defaults before a load.
 */
#include "hardware-checks/RequirementChecker.h"

#include "hardware-checks/FormatTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/SystemInfo.h"

#include <QFile>
#include <QString>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <tinyxml.h>

namespace Tessor::HWComp {

namespace {

constexpr qint64 kMaxRuleBytes = 4 * 1024 * 1024;
// Tested before the parse, because TinyXML goes one level of recursion deeper for each nested
// element.
constexpr int kMaxDepth = 64;

// Usage code of capability flags 0..6 (AsOffscreen .. As3DTex).
constexpr uint32_t kFlagUsage[7] = {0x1, 0x2, 0x401, 0x4, 0x8, 0x10, 0x20};
// The position in this list is the flag number: formatRequirement sets bit 8 + position and
// checkFormats looks up kFlagUsage by the same number, so both lists must keep one order.
const char* const kFlagNames[7] = {"AsOffscreen", "AsDepthStencil", "AsSwapChain", "Blendable",
                                   "AsNormalTex", "AsCubeTex", "As3DTex"};
// Address-mode mask bits 0..4 and the device's address mode of each.
const char* const kAddressNames[5] = {"Wrap", "Clamp", "Border", "Mirror", "MirrorOnce"};
constexpr int kAddressModes[5] = {AddressWrap, AddressClamp, AddressBorder, AddressMirror, AddressMirrorOnce};
// Filter-mask bits 0..8 and the filter value of each.
const char* const kFilterNames[9] = {"Anisotropic",           "MinMagMipPoint",        "MinMagPoint_MipLinear",
                                     "MinPoint_MagLinear_MipPoint", "MinPoint_MagMipLinear", "MinLinear_MagMipPoint",
                                     "MinLinear_MagPoint_MipLinear", "MinMagLinear_MipPoint", "MinMagMipLinear"};
constexpr int kFilterValues[9] = {0x55, 0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15};
// Indexed by the low two bits of textureRequirement: 0 neither cube nor volume, 1 cube, 2 volume.
// The last slot keeps a two-bit index in range.
constexpr int kTextureKindCodes[4] = {3, 5, 6, 0};

// A zero a means no failure yet, so b replaces it. b must be a failure code, since a 0 would beat
// the negative codes. LevelNotSupported wins over DeviceBlacklisted, being one higher.
int32_t worse(int32_t a, int32_t b) { return (a == 0 || b > a) ? b : a; }

// A null parent, a missing element and an empty one all count as false, so callers can pass
// deviceInfo() straight in.
bool isTrue(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = e ? e->GetText() : nullptr;
    return text && equalsNoCase(text, "true");
}

const char* textOf(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = e ? e->GetText() : nullptr;
    return text ? text : "";
}

// The caller picks the answer for a missing or unlisted name: deviceApi passes -1, which equals no
// system's API level, while isBlacklisted passes 0, the D3D9 code.
int apiOf(const char* name, int other)
{
    if (!name) return other;
    if (equalsNoCase(name, "D3D9")) return 0;
    if (equalsNoCase(name, "D3D10")) return 1;
    if (equalsNoCase(name, "D3D11")) return 2;
    if (equalsNoCase(name, "OGL")) return 3;
    return other;
}

// Only presence counts: an attribute with an empty value passes.
bool hasAttrs(const TiXmlElement* e, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (!e->Attribute(n)) return false;
    return true;
}

// The range matches the eight bits formatRequirement keeps for each number. Text that does not
// start with a number reads as 0 and passes.
bool byteNumber(const char* text)
{
    if (!text) return false;
    const int v = atoi(text);
    return v >= 0 && v <= 255;
}

// True when no element of the text is nested deeper than limit, read the way
// the parser reads tags: comments, CDATA, declarations and end tags skipped,
// quoted attribute values (a quote right after "=") skipped whole, and a tag
// ending in "/>" opening nothing.
bool nestingWithin(const std::string& s, int limit)
{
    // Gives the position just past the next end text, or the size of the whole text when there is
    // none, which ends the outer loop.
    const auto skipTo = [&s](size_t from, const char* end) {
        const size_t at = s.find(end, from);
        return at == std::string::npos ? s.size() : at + strlen(end);
    };
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            i = skipTo(i + 4, "-->");
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = skipTo(i + 9, "]]>");
        } else if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) {
            i = skipTo(i + 2, ">");
        } else if (i + 1 < s.size() && s[i + 1] == '/') {
            --depth;
            i = skipTo(i + 2, ">");
        } else {
            char last = 0;  // the last character of the tag that is no blank
            size_t k = i + 1;
            for (; k < s.size() && s[k] != '>'; ++k) {
                const char c = s[k];
                // A value such as "x/>" must neither end the tag nor mark it as self-closing;
                // after the jump the last character seen is the closing quote.
                if ((c == '"' || c == '\'') && last == '=') {
                    const size_t close = s.find(c, k + 1);
                    if (close == std::string::npos) return true;  // not well-formed
                    k = close;
                    last = c;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                    last = c;
                }
            }
            if (k >= s.size()) return true;  // the tag never ends: not well-formed
            // A self-closing tag leaves the depth as it was. With a limit of 64, the 64th open
            // level passes and the 65th fails.
            if (last != '/' && ++depth > limit) return false;
            i = k + 1;
        }
    }
    return true;
}

}  // namespace

uint64_t packDriverVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (uint64_t(a & 0xFFFF) << 48) | (uint64_t(b & 0xFFFF) << 32) | (uint64_t(c & 0xFFFF) << 16) | (d & 0xFFFF);
}

// A null on either side is unequal, even to another null.
bool equalsNoCase(const char* a, const char* b)
{
    if (!a || !b) return false;
    std::string x(a), y(b);
    // The cast is needed because tolower is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char& c : x) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : y) c = char(std::tolower(static_cast<unsigned char>(c)));
    return x == y;
}

bool idInHexList(const char* list, uint32_t id)
{
    if (!list) return false;
    std::string piece;
    const std::string text(list);
    // Runs one step past the last character and reads a blank there, so the last piece is compared
    // too. Empty pieces, as between a comma and a blank, are passed over.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == ',' || c == '\t') {
            if (!piece.empty() && uint32_t(strtol(piece.c_str(), nullptr, 16)) == id) return true;
            piece.clear();
        } else {
            piece += c;
        }
    }
    return false;
}

bool driverVersionInRange(const char* text, uint64_t version)
{
    if (!text) return false;
    uint32_t low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0};
    int li = 0, hi = 0;
    bool inBrackets = false, afterComma = false;
    uint32_t number = 0;
    const auto toLow = [&] { if (li < 4) low[li++] = number; };
    const auto toHigh = [&] { if (hi < 4) high[hi++] = number; };
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // Held at 0xFFFF after each digit, so a long run of digits can neither overflow nor
            // lose high bits in the packing.
            number = std::min<uint32_t>(number * 10 + uint32_t(c - '0'), 0xFFFF);
            continue;
        }
        switch (c) {
        case '.':
            if (!inBrackets) {
                toLow();
                toHigh();
            } else if (!afterComma) {
                toLow();
            } else {
                toHigh();
            }
            break;
        case '[':
            inBrackets = true;
            afterComma = false;
            break;
        case ',': toLow(); afterComma = true; break;
        case ']': toHigh(); inBrackets = false; break;
        default: continue;
        }
        number = 0;
    }
    const uint64_t lo = packDriverVersion(low[0], low[1], low[2], low[3]);
    const uint64_t up = packDriverVersion(high[0], high[1], high[2], high[3]);
    return lo <= version && version <= up;
}

// A dot stores the number before it, and the number after the last dot goes to the fourth place
// however few came before: "9.18" reads as 9.0.0.18.
bool driverVersionEquals(const char* text, uint64_t version)
{
    if (!text) return false;
    uint32_t parts[4] = {0, 0, 0, 0};
    int next = 0;
    uint32_t number = 0;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            number = std::min<uint32_t>(number * 10 + uint32_t(*p - '0'), 0xFFFF);
        } else if (*p == '.') {
            if (next < 3) parts[next++] = number;
            number = 0;
        }
    }
    parts[3] = number;
    return packDriverVersion(parts[0], parts[1], parts[2], parts[3]) == version;
}

int32_t checkHardwareRequirements(const wchar_t* rulePath)
{
    RequirementChecker checker;
    return checker.run(rulePath);
}

RequirementChecker::RequirementChecker() = default;
RequirementChecker::~RequirementChecker() = default;

bool RequirementChecker::loadRulesFromText(const std::string& text)
{
    m_document.reset();
    if (qint64(text.size()) > kMaxRuleBytes || !nestingWithin(text, kMaxDepth)) return false;
    auto doc = std::make_unique<TiXmlDocument>();
    doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (doc->Error()) return false;
    // validate() reads through m_document, so the tree is stored first and dropped again if the
    // check fails.
    m_document = std::move(doc);
    if (!validate()) {
        m_document.reset();
        return false;
    }
    return true;
}

bool RequirementChecker::loadRules(const wchar_t* rulePath)
{
    m_document.reset();
    if (!rulePath) return false;
    QFile file(QString::fromWCharArray(rulePath));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
    // One byte over the limit is asked for, so a larger file shows itself without being read
    // whole.
    const QByteArray bytes = file.read(kMaxRuleBytes + 1);
    if (bytes.size() > kMaxRuleBytes) return false;
    return loadRulesFromText(bytes.toStdString());
}

// Checks the attributes once, so that the matching can rely on them. A document without a
// Requirement passes, but it has no entries, so run() can't pass on it.
bool RequirementChecker::validate() const
{
    const TiXmlElement* req = requirement();
    if (!req) return true;  // nothing to read: no DeviceInfo
    for (const TiXmlElement* d = req->FirstChildElement("DeviceInfo"); d; d = d->NextSiblingElement("DeviceInfo")) {
        if (!hasAttrs(d, {"name", "type", "FL"})) return false;
        for (const TiXmlElement* f = d->FirstChildElement("FormatInfo"); f; f = f->NextSiblingElement("FormatInfo"))
            if (!hasAttrs(f, {"format"}) || !byteNumber(f->Attribute("sample_count")) ||
                !byteNumber(f->Attribute("sample_level")))
                return false;
        for (const TiXmlElement* t = d->FirstChildElement("TextureInfo"); t; t = t->NextSiblingElement("TextureInfo"))
            if (!hasAttrs(t, {"type"})) return false;
    }
    const TiXmlElement* black = req->FirstChildElement("Blacklisted");
    if (!black) return true;
    // After the first Vendor the walk takes siblings of any name, as it does for DeviceGroup and
    // Driver. isBlacklisted walks the same way, and the two must stay alike, or the matching would
    // meet elements that were not checked.
    for (const TiXmlElement* v = black->FirstChildElement("Vendor"); v; v = v->NextSiblingElement()) {
        if (!hasAttrs(v, {"id"})) return false;
        for (const TiXmlElement* g = v->FirstChildElement("DeviceGroup"); g; g = g->NextSiblingElement()) {
            if (!hasAttrs(g, {"id"})) return false;
            for (const TiXmlElement* r = g->FirstChildElement("Driver"); r; r = r->NextSiblingElement())
                if (!hasAttrs(r, {"version", "OSID", "API"})) return false;
        }
    }
    return true;
}

const TiXmlElement* RequirementChecker::requirement() const
{
    return m_document ? m_document->FirstChildElement("Requirement") : nullptr;
}

// Walks the siblings on each call. A negative entry or one past the end gives null, which the
// getters turn into their defaults.
const TiXmlElement* RequirementChecker::deviceInfo(int entry) const
{
    const TiXmlElement* req = requirement();
    const TiXmlElement* d = req ? req->FirstChildElement("DeviceInfo") : nullptr;
    for (int i = 0; d && i < entry; ++i) d = d->NextSiblingElement("DeviceInfo");
    return entry >= 0 ? d : nullptr;
}

int RequirementChecker::deviceInfoCount() const
{
    const TiXmlElement* req = requirement();
    int n = 0;
    for (const TiXmlElement* d = req ? req->FirstChildElement("DeviceInfo") : nullptr; d;
         d = d->NextSiblingElement("DeviceInfo"))
        ++n;
    return n;
}

// The 0 for an entry out of range is also the D3D9 code, so callers must keep the entry below
// deviceInfoCount().
int RequirementChecker::deviceApi(int entry) const
{
    const TiXmlElement* d = deviceInfo(entry);
    return d ? apiOf(d->Attribute("name"), -1) : 0;
}

int RequirementChecker::deviceType(int entry) const
{
    const TiXmlElement* d = deviceInfo(entry);
    const char* type = d ? d->Attribute("type") : nullptr;
    if (!type) return 0;
    if (!*type) return 0;
    if (equalsNoCase(type, "HAL")) return 1;
    if (equalsNoCase(type, "REF")) return 2;
    if (equalsNoCase(type, "SW")) return 3;
    return -1;
}

int RequirementChecker::deviceLevel(int entry) const
{
    const TiXmlElement* d = deviceInfo(entry);
    const char* fl = d ? d->Attribute("FL") : nullptr;
    if (!fl) return 0;
    if (!*fl) return 5;
    static const struct {
        const char* text;
        int level;
    } kLevels[] = {{"2_0", 20}, {"2_1", 21}, {"3_0", 30}, {"3_1", 31}, {"4_0", 40}, {"4_1", 41}, {"4_5", 45}, {"5_0", 50}};
    for (const auto& l : kLevels)
        if (strcmp(fl, l.text) == 0) return l.level;
    return 0;
}

bool RequirementChecker::depthBiasClampRequired(int entry) const { return isTrue(deviceInfo(entry), "DepthBiasClamp"); }
bool RequirementChecker::textureArrayRequired(int entry) const { return isTrue(deviceInfo(entry), "TextureArray"); }

int RequirementChecker::formatInfoCount(int entry) const
{
    const TiXmlElement* d = deviceInfo(entry);
    int n = 0;
    for (const TiXmlElement* f = d ? d->FirstChildElement("FormatInfo") : nullptr; f; f = f->NextSiblingElement("FormatInfo"))
        ++n;
    return n;
}

// Packs the rule into 32 bits: format index in bits 0..7, capability flags in 8..14, sample count
// from bit 16, sample level from bit 24. Index 20 with AsOffscreen and Blendable true, count 4 and
// level 0 gives 0x00040914. An unlisted format name packs index 0.
uint32_t RequirementChecker::formatRequirement(int entry, int format) const
{
    const TiXmlElement* d = deviceInfo(entry);
    const TiXmlElement* f = d ? d->FirstChildElement("FormatInfo") : nullptr;
    for (int i = 0; f && i < format; ++i) f = f->NextSiblingElement("FormatInfo");
    if (!f || format < 0) return 0;
    const char* name = f->Attribute("format");
    uint32_t word = uint32_t(FormatTable::indexOf(name ? name : "")) & 0xFF;
    for (int flag = 0; flag < 7; ++flag)
        if (isTrue(f, kFlagNames[flag])) word |= 1u << (8 + flag);
    const char* count = f->Attribute("sample_count");
    const char* level = f->Attribute("sample_level");
    word |= (uint32_t(count ? atoi(count) : 0) & 0xFF) << 16;
    word |= (uint32_t(level ? atoi(level) : 0) & 0xFF) << 24;
    return word;
}

int RequirementChecker::textureInfoCount(int entry) const
{
    const TiXmlElement* d = deviceInfo(entry);
    int n = 0;
    for (const TiXmlElement* t = d ? d->FirstChildElement("TextureInfo") : nullptr; t;
         t = t->NextSiblingElement("TextureInfo"))
        ++n;
    return n;
}

// Packs the rule into 16 bits: texture kind in bits 0..1, address modes in 2..6, filters in 7..15.
// A cube texture with "Clamp" and "MinMagMipLinear" gives 1 + 0x8 + 0x8000 = 0x8009.
uint16_t RequirementChecker::textureRequirement(int entry, int texture) const
{
    const TiXmlElement* d = deviceInfo(entry);
    const TiXmlElement* t = d ? d->FirstChildElement("TextureInfo") : nullptr;
    for (int i = 0; t && i < texture; ++i) t = t->NextSiblingElement("TextureInfo");
    if (!t || texture < 0) return 0;
    const char* type = t->Attribute("type");
    uint16_t value = 0;
    if (type && equalsNoCase(type, "cube")) value = 1;
    else if (type && equalsNoCase(type, "volume")) value = 2;
    const char* address = textOf(t, "AddressMode");
    // Names are found anywhere in the text, with regard to case, so one element can list several
    // modes; "MirrorOnce" also sets the bit of "Mirror".
    for (int bit = 0; bit < 5; ++bit)
        if (strstr(address, kAddressNames[bit])) value |= uint16_t(1u << (2 + bit));
    const char* filter = textOf(t, "FilterMode");
    for (int bit = 0; bit < 9; ++bit)
        if (strstr(filter, kFilterNames[bit])) value |= uint16_t(1u << (7 + bit));
    return value;
}

// Asks the device about each set flag on its own, with the rule's sample numbers each time. A rule
// with no flag set asks nothing and passes.
bool RequirementChecker::checkFormats(int entry, const ADeviceInfo& device)
{
    const int count = formatInfoCount(entry);
    for (int f = 0; f < count; ++f) {
        const uint32_t word = formatRequirement(entry, f);
        for (int flag = 0; flag < 7; ++flag) {
            if (!(word & (1u << (8 + flag)))) continue;
            if (!device.supportsFormat(int(word & 0xFF), kFlagUsage[flag], (word >> 16) & 0xFF, word >> 24)) {
                m_lastError = FormatNotSupported;
                return false;
            }
        }
    }
    return true;
}

// Leaves the address-mode or filter code in m_lastError, which run() takes as the entry's failure
// code.
bool RequirementChecker::checkTextures(int entry, const ADeviceInfo& device)
{
    const int count = textureInfoCount(entry);
    for (int t = 0; t < count; ++t) {
        const uint16_t req = textureRequirement(entry, t);
        const int kind = kTextureKindCodes[req & 0x3];
        for (int bit = 0; bit < 5; ++bit) {
            if ((req & (1u << (2 + bit))) && !device.supportsAddressMode(kind, kAddressModes[bit])) {
                m_lastError = AddressModeNotSupported;
                return false;
            }
        }
        for (int bit = 0; bit < 9; ++bit) {
            if ((req & (1u << (7 + bit))) && !device.supportsFilter(kind, kFilterValues[bit])) {
                m_lastError = FilterNotSupported;
                return false;
            }
        }
    }
    return true;
}

// One Driver row must match version, OS and API together. The search goes on through further
// Vendor and DeviceGroup elements with a fitting id until a row matches.
bool RequirementChecker::isBlacklisted(uint32_t vendorId, uint32_t deviceId, uint64_t driverVersion, uint32_t osId,
                                       int api) const
{
    const TiXmlElement* req = requirement();
    const TiXmlElement* black = req ? req->FirstChildElement("Blacklisted") : nullptr;
    if (!black) return false;
    for (const TiXmlElement* v = black->FirstChildElement("Vendor"); v; v = v->NextSiblingElement()) {
        const char* vid = v->Attribute("id");
        if (!vid || uint32_t(strtol(vid, nullptr, 16)) != vendorId) continue;
        for (const TiXmlElement* g = v->FirstChildElement("DeviceGroup"); g; g = g->NextSiblingElement()) {
            if (!idInHexList(g->Attribute("id"), deviceId)) continue;
            for (const TiXmlElement* r = g->FirstChildElement("Driver"); r; r = r->NextSiblingElement()) {
                const char* version = r->Attribute("version");
                const char* os = r->Attribute("OSID");
                if (!version || !os) continue;
                // A "*" takes any version, a bracket anywhere in the text means a range, and other
                // text must name the version exactly.
                const bool versionMatches = strcmp(version, "*") == 0 ? true
                                            : strchr(version, '[')   ? driverVersionInRange(version, driverVersion)
                                                                     : driverVersionEquals(version, driverVersion);
                const bool osMatches = uint32_t(strtoul(os, nullptr, 16)) == osId;
                const bool apiMatches = apiOf(r->Attribute("API"), 0) == api;
                if (versionMatches && osMatches && apiMatches) return true;
            }
        }
    }
    return false;
}

// Looks at adapter 0 only, the same one run() takes its devices from.
bool RequirementChecker::isSystemBlacklisted(ASystemInfo& system) const
{
    const AAdapterInfo& a = system.adapter(0);
    return isBlacklisted(a.vendorId, a.deviceId, a.driverVersion, system.osId(), system.apiLevel());
}

// One entry met under one API is enough, and a blacklisted API does not stop the others from being
// tried. If D3D11 fails on level, D3D10 is blacklisted and D3D9 has no entry, the result is
// LevelNotSupported, the highest of the three codes. m_lastError keeps the latest entry's failure,
// which may differ from the result.
int32_t RequirementChecker::run(const wchar_t* rulePath)
{
    SystemInfoDx11 dx11;
    SystemInfoDx10 dx10;
    SystemInfoDx9 dx9;
    ASystemInfo* systems[3] = {&dx11, &dx10, &dx9};
    if (!loadRules(rulePath)) return RulesUnavailable;

    int32_t overall = 0;
    bool passed = false;
    const int entries = deviceInfoCount();
    for (ASystemInfo* system : systems) {
        int32_t levelError = 0;
        if (isSystemBlacklisted(*system)) {
            levelError = DeviceBlacklisted;
        } else {
            AAdapterInfo& adapter = system->adapter(0);
            int unmatched = 0;
            for (int e = 0; e < entries && !passed; ++e) {
                if (deviceApi(e) != system->apiLevel()) {
                    ++unmatched;
                    continue;
                }
                ADeviceInfo& device = adapter.device(deviceType(e));
                int32_t code = 0;
                // The tests run in the order of rising codes, so the worst code comes from the
                // entry that got furthest. A new test should keep code and place in step.
                if (!device.isReady()) code = NoMatchingDevice;
                else if (!device.supportsLevel(deviceLevel(e))) code = LevelNotSupported;
                else if (!device.supportsDepthBiasClamp(depthBiasClampRequired(e))) code = DepthBiasClampNotSupported;
                else if (!device.supportsTextureArray(textureArrayRequired(e))) code = TextureArrayNotSupported;
                else if (!checkTextures(e, device)) code = m_lastError;
                else if (!checkFormats(e, device)) code = FormatNotSupported;
                if (code == 0) {
                    passed = true;
                } else {
                    m_lastError = code;
                    levelError = worse(levelError, code);
                }
            }
            // With no entries both counts are 0, so an empty rule set ends here as well and
            // levelError is never 0 without a pass.
            if (!passed && unmatched == entries) levelError = NoMatchingDevice;
        }
        if (passed) break;
        overall = worse(overall, levelError);
    }
    for (ASystemInfo* system : systems) system->release();
    // Dropped after the systems that share it, so that the next run reads the table afresh.
    HwSharedState::instance().release();
    return passed ? 0 : overall;
}

}  // namespace Tessor::HWComp
