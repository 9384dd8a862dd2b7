#include "install/EnvExpansion.h"

#include "util/PathUtil.h"

namespace {

bool isNameChar(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'('
           || c == L')';
}

}  // namespace

namespace EnvExpansion {

std::wstring ExpandReferences(const std::wstring& text)
{
    std::wstring out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find(L'%', pos);
        if (open == std::wstring::npos) break;
        size_t close = open + 1;
        while (close < text.size() && isNameChar(text[close])) ++close;
        if (close >= text.size() || text[close] != L'%' || close == open + 1) {
            // Not a reference: the "%" stays, the search goes on after it.
            out.append(text, pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        out.append(text, pos, open - pos);
        std::wstring reference = text.substr(open, close + 1 - open);
        PathUtil::ExpandEnvString(reference);
        out += reference;
        if (out.size() > maxLength) return text;
        pos = close + 1;
    }
    out.append(text, pos, std::wstring::npos);
    return out.size() > maxLength ? text : out;
}

}  // namespace EnvExpansion
