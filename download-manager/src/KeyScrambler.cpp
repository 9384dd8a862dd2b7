/*
 * Turns key bytes into hexadecimal text and back, rotating each byte's bits one way in scramble
 * and the other way in unscramble. Both take the distance from rotation(), so they stay inverse.
 */
#include "KeyScrambler.h"

#include <openssl/crypto.h>

namespace {
int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}
unsigned char rotateRight(unsigned char b, int n) { return static_cast<unsigned char>((b >> n) | (b << (8 - n))); }
// The cast drops the bits above the eighth. 0x41 by 3 gives 0x208 | 0x02 = 0x20A, so 0x0A, written
// "0a".
unsigned char rotateLeft(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }
}  // namespace

std::string KeyScrambler::unscramble(const std::wstring& hex) {
    std::string key;
    if (hex.size() % 2 != 0 || hex.size() > 510) return key;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            // Wiped first, because dropping the string would leave the decoded part in memory.
            wipe(key);
            return std::string();
        }
        const unsigned char b = rotateRight(static_cast<unsigned char>(high * 16 + low), rotation());
        // Digits after a zero byte are not looked at: "0a00zz" gives "A".
        if (b == 0) break;
        key.push_back(static_cast<char>(b));
    }
    return key;
}

std::wstring KeyScrambler::scramble(const std::string& key) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char c : key) {
        const unsigned char b = rotateLeft(c, rotation());
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

void KeyScrambler::wipe(std::string& key) {
    if (!key.empty()) OPENSSL_cleanse(&key[0], key.size());
    key.clear();
}
