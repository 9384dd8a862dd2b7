/*
 * Decodes 512-byte archive records into checked fields and builds such records the other way.
 * parse sets an all-zero record aside, verifies the checksum, then decodes the numbers through
 * readNumber and the texts through field. The caller's header is assigned only after every check
 * has passed, so a refused record leaves it untouched. build fills in the checksum last because it
 * covers all the other bytes.
 */
#include "TarHeader.h"

#include <cstdio>
#include <cstring>

namespace {

std::string field(const uint8_t* p, size_t width) {
    // A text that fills its whole field has no NUL, so the width bounds the scan too.
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

bool TarHeader::readNumber(const uint8_t* f, size_t width, uint64_t* value) {
    if (f[0] & 0x80) {
        // Base-256: big-endian, the first byte's top bit is the marker. A
        // negative number (0xFF lead) or more than 63 bits is refused.
        if (f[0] == 0xFF) return false;
        uint64_t v = f[0] & 0x7F;
        for (size_t i = 1; i < width; ++i) {
            // The shift by 8 needs the top bits free: below 2^55 here, the result stays below
            // 2^63.
            if (v >> 55) return false;
            v = (v << 8) | f[i];
        }
        *value = v;
        return true;
    }
    size_t i = 0;
    while (i < width && f[i] == ' ') ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < width && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
        if (v >> 60) return false;
        v = (v << 3) | uint64_t(f[i] - '0');
    }
    if (i < width && f[i] != 0 && f[i] != ' ') return false;
    *value = v;
    // A blank field, all spaces or starting with NUL, is accepted as zero.
    return digits > 0 || i == width || f[i] == 0;
}

TarHeader::Kind TarHeader::parse(const uint8_t* r, TarHeader* out) {
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = r[i] == 0;
    if (zero) return Kind::EndOfArchive;

    uint64_t stored = 0;
    if (!readNumber(r + 148, 8, &stored)) return Kind::Invalid;
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (int i = 0; i < 512; ++i) {
        // The checksum's own eight bytes count as spaces, as they did when the sum was made. The
        // two sums differ once a byte is above 127: 0xE9 adds 233 to one and -23 to the other.
        const uint8_t b = (i >= 148 && i < 156) ? ' ' : r[i];
        unsignedSum += b;
        signedSum += static_cast<int8_t>(b);
    }
    if (stored != unsignedSum && static_cast<int64_t>(stored) != signedSum) return Kind::Invalid;

    TarHeader h;
    uint64_t mode = 0, size = 0, mtime = 0;
    if (!readNumber(r + 100, 8, &mode) || !readNumber(r + 124, 12, &size) || !readNumber(r + 136, 12, &mtime))
        return Kind::Invalid;
    if (size > kMaxSize) return Kind::Invalid;
    h.mode = static_cast<uint32_t>(mode & 07777);
    h.size = size;
    h.mtime = static_cast<int64_t>(mtime & 0x7FFFFFFFFFFFull);
    h.type = static_cast<char>(r[156]);
    if (h.type == '\0' || h.type == '7') h.type = '0';
    h.name = field(r, 100);
    h.linkName = field(r + 157, 100);
    const bool ustar = std::memcmp(r + 257, "ustar\0", 6) == 0;
    h.gnu = std::memcmp(r + 257, "ustar  \0", 8) == 0;
    // Only the ustar magic gives this area the meaning of a prefix; GNU headers keep other data
    // there.
    if (ustar) {
        const std::string prefix = field(r + 345, 155);
        if (!prefix.empty()) h.name = prefix + "/" + h.name;
    }
    *out = h;
    return Kind::Entry;
}

void TarHeader::build(uint8_t* r, const std::string& name, char type, uint64_t size, uint32_t mode, int64_t mtime,
                      const std::string& linkName, bool ustar) {
    std::memset(r, 0, 512);
    std::memcpy(r, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(r + 100), 8, "%07o", mode);
    std::snprintf(reinterpret_cast<char*>(r + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(r + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(r + 124), 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(reinterpret_cast<char*>(r + 136), 12, "%011llo", static_cast<unsigned long long>(mtime));
    r[156] = static_cast<uint8_t>(type);
    std::memcpy(r + 157, linkName.data(), std::min<size_t>(linkName.size(), 100));
    // The literal is split because "\000" written in one piece would be a single octal escape.
    if (ustar) std::memcpy(r + 257, "ustar\0" "00", 8);
    std::memset(r + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += r[i];
    // Six digits always suffice: 512 bytes of 255 sum to 130560, octal 377000. The NUL lands on
    // byte 154 and the space goes after it.
    std::snprintf(reinterpret_cast<char*>(r + 148), 8, "%06o", sum);
    r[155] = ' ';
}
