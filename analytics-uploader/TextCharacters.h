#pragma once

#include <string>
#include <vector>

// Characters of byte text as the uploader sees names and wildcards: a
// well-formed UTF-8 sequence is one character, any other byte is one
// character by itself (names on Linux need not be UTF-8).
class TextCharacters {
public:
    // The characters of text in order; their concatenation is text.
    static std::vector<std::string> split(const std::string& text);
    // The character with an ASCII capital letter made small; others unchanged.
    static std::string foldCase(const std::string& character);
    // Length in bytes of the character that starts at text[at] (at < size).
    static std::size_t lengthAt(const std::string& text, std::size_t at);
};
