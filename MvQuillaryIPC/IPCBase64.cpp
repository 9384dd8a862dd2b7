#include "IPCBase64.h"

#include <array>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of each 12-bit value, so three bytes take two lookups.
const std::array<std::array<char, 2>, 4096>& pairTable() {
    static const auto table = [] {
        std::array<std::array<char, 2>, 4096> t{};
        for (int i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
        return t;
    }();
    return table;
}

// For each character, its six bits already in place for each of the four
// positions of a group; characters outside the alphabet set bit 24 in all
// four, so one test of the OR of a group's lookups finds them.
const quint32 kInvalid = 1u << 24;
struct DecodeTables {
    std::array<quint32, 256> at[4];
};
const DecodeTables& decodeTables() {
    static const DecodeTables tables = [] {
        DecodeTables t;
        for (auto& position : t.at) position.fill(kInvalid);
        for (quint32 i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(kAlphabet[i]);
            t.at[0][c] = i << 18;
            t.at[1][c] = i << 12;
            t.at[2][c] = i << 6;
            t.at[3][c] = i;
        }
        return t;
    }();
    return tables;
}

}  // namespace

void IPCBase64::encode(const unsigned char* in, qsizetype size, char* out) {
    const auto& pairs = pairTable();
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const quint32 group = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        memcpy(out, pairs[group >> 12].data(), 2);
        memcpy(out + 2, pairs[group & 0xfff].data(), 2);
        out += 4;
    }
    if (i < size) {
        const quint32 group = quint32(in[i]) << 16 | (i + 1 < size ? quint32(in[i + 1]) << 8 : 0);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
        out[3] = '=';
    }
}

qsizetype IPCBase64::Decoder::decode(const char* data, qsizetype size, char* out) {
    const DecodeTables& t = decodeTables();
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    char* dest = out;
    qsizetype i = 0;
    while (i < size) {
        // Whenever no bits are pending, four alphabet characters in a row
        // give three bytes at once; anything else goes character by character.
        if (m_count == 0) {
            while (i + 4 <= size) {
                const quint32 group = t.at[0][in[i]] | t.at[1][in[i + 1]] | t.at[2][in[i + 2]] | t.at[3][in[i + 3]];
                if (group & kInvalid) break;
                dest[0] = static_cast<char>(group >> 16);
                dest[1] = static_cast<char>(group >> 8);
                dest[2] = static_cast<char>(group);
                dest += 3;
                i += 4;
            }
            if (i == size) break;
        }
        const quint32 value = t.at[3][in[i++]];
        if (value & kInvalid) continue;
        m_bits = (m_bits << 6) | value;
        m_count += 6;
        if (m_count >= 8) {
            m_count -= 8;
            *dest++ = static_cast<char>(m_bits >> m_count);
            m_bits &= (1u << m_count) - 1;
        }
    }
    return dest - out;
}
