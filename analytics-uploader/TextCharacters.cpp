#include "TextCharacters.h"

namespace {
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

std::size_t TextCharacters::lengthAt(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[at + i]))) return 1;
    }
    return length;
}

std::vector<std::string> TextCharacters::split(const std::string& text) {
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = lengthAt(text, at);
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

std::string TextCharacters::foldCase(const std::string& character) {
    if (character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z')
        return std::string(1, static_cast<char>(character[0] - 'A' + 'a'));
    return character;
}
