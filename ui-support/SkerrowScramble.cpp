#include "SkerrowScramble.h"

#include "SignInKeys.h"

#include <QString>

#include <climits>
#include <cstdint>
#include <cwchar>

int SkerrowScramble(const wchar_t* text, unsigned char* out, int capacity) {
    if (!text) return -1;
    const QString utf16 = QString::fromWCharArray(text, static_cast<qsizetype>(std::wcslen(text)));
    const uint64_t bytes = (static_cast<uint64_t>(utf16.size()) + 1) * 2;
    if (bytes > static_cast<uint64_t>(INT_MAX) - 523) return -1;
    const int total = static_cast<int>(bytes) + 523;
    const QByteArray constant = SignInKeys::scrambleConstant().toLatin1();
    if (constant.isEmpty()) return 0;
    const bool write = out && capacity > 0;
    if (write && capacity < total) return -1;
    if (!write) return total;

    const int n = constant.size();
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((bytes >> (8 * i)) & 0xFF);
    uint8_t running = 0x5A;
    for (uint64_t i = 0; i < bytes; ++i) {
        const uint16_t unit = i / 2 < static_cast<uint64_t>(utf16.size()) ? utf16.at(static_cast<qsizetype>(i / 2)).unicode() : 0;
        const uint8_t plain = static_cast<uint8_t>(i % 2 == 0 ? unit & 0xFF : unit >> 8);
        const uint8_t key = static_cast<uint8_t>(constant.at(static_cast<qsizetype>((i * 7 + 3) % n))) ^ static_cast<uint8_t>(i * 31);
        const uint8_t mixed = plain ^ key ^ running;
        out[4 + i] = mixed;
        running = static_cast<uint8_t>((running << 1 | running >> 7) ^ mixed);
    }
    for (int i = 0; i < 519; ++i) {
        running = static_cast<uint8_t>((running << 3 | running >> 5) ^ static_cast<uint8_t>(constant.at(i % n)) ^ i);
        out[4 + bytes + static_cast<uint64_t>(i)] = running;
    }
    return total;
}
