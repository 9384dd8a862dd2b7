#pragma once

#include <string>

// The scrambled form in which a URL carries the token key: two hexadecimal
// digits a byte, each byte's bits rotated left by rotation() places. The
// unscrambled key ends at its first zero byte and holds at most 255 bytes.
class KeyScrambler {
public:
    static int rotation() { return 3; }
    // The key of hex (at most 510 digits); empty when hex is not an even
    // number of hexadecimal digits or is too long.
    static std::string unscramble(const std::wstring& hex);
    // The scrambled form of key (what the side that makes URLs does).
    static std::wstring scramble(const std::string& key);
    // Overwrites the key's bytes before it goes.
    static void wipe(std::string& key);
};
