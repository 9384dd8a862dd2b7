/*
 * Walks the text once, building the current argument under two flags, and stores it at each
 * unquoted blank that ends one and at the end of the text.
 */
#include "install/ArgumentSplitter.h"

namespace ArgumentSplitter {

bool Split(const std::wstring& text, std::vector<std::wstring>& out)
{
    out.clear();
    if (text.size() > maxLength) return false;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\' && i + 1 < text.size() && text[i + 1] == L'"') {
            current += L'"';
            inArgument = true;
            ++i;
        } else if (c == L'"') {
            // Set by the quote itself, so an empty quoted run still yields an empty argument.
            inArgument = true;
            // Inside quotes a doubled quote is kept as one: "a""b" gives a"b.
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                current += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (inArgument) {
                if (out.size() >= maxArguments) return false;
                out.push_back(current);
                current.clear();
                inArgument = false;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    // On failure the output may already hold the arguments split so far.
    if (quoted) return false;
    if (inArgument) {
        if (out.size() >= maxArguments) return false;
        out.push_back(current);
    }
    return true;
}

}  // namespace ArgumentSplitter
