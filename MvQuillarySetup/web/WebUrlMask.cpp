/*
 * Replaces secrets in URLs and log text by copying the parts between matches and putting fixed
 * marks in their place.
 */
#include "web/WebUrlMask.h"

namespace WebUrlMask {

std::wstring Mask(const std::wstring& url)
{
    static const std::wstring key = L"authparam=";
    std::wstring out;
    size_t from = 0;
    for (;;) {
        const size_t at = url.find(key, from);
        if (at == std::wstring::npos) {
            out += url.substr(from);
            return out;
        }
        out += url.substr(from, at - from);
        out += key;
        out += L"%s";
        // "authparam=ab&x=1" becomes "authparam=%s&x=1"; the search resumes at the "&", so further
        // parameters are masked too.
        const size_t amp = url.find(L'&', at + key.size());
        if (amp == std::wstring::npos) return out;
        from = amp;
    }
}

std::wstring MaskText(const std::wstring& text, const std::wstring& secret)
{
    std::wstring out = Mask(text);
    if (secret.empty()) return out;
    size_t at = 0;
    while ((at = out.find(secret, at)) != std::wstring::npos) {
        out.replace(at, secret.size(), L"***");
        // Steps over the inserted "***", so a secret made of asterisks cannot match it again.
        at += 3;
    }
    return out;
}

}  // namespace WebUrlMask
