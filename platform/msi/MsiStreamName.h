#pragma once

#include <string>

// The names the installer gives the streams of its databases: the letters,
// digits, '.' and '_' of a name are packed two to a code unit (0x3800 +
// a + 64 b) or one (0x4800 + a), other characters stay; the streams that
// hold tables (and the string pool) start with the mark 0x4840.
class MsiStreamName {
public:
    static constexpr char16_t tableMark = 0x4840;
    // name as a table stream (with the mark) or as a plain stream.
    static std::u16string encode(const std::u16string& name, bool table);
    // The name a stream's name stands for; table says whether it had the mark.
    static std::u16string decode(const std::u16string& encoded, bool& table);
};
