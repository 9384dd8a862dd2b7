#include "UrlMask.h"

#include "WideText.h"

#include <cwctype>

namespace {
bool endsValue(wchar_t c) {
    return c == L'&' || c == L';' || c == L',' || c == L')' || c == L'"' || c == L'\'' || std::iswspace(static_cast<wint_t>(c));
}
}  // namespace

const std::vector<std::wstring>& UrlMask::defaultNames() {
    static const std::vector<std::wstring> names = {L"authparam=", L"SESSION_ID=", L"__gda__="};
    return names;
}

std::wstring UrlMask::mask(const std::wstring& text, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> all = defaultNames();
    for (const std::wstring& name : names) {
        if (name.empty()) continue;
        all.push_back(name.back() == L'=' ? name : name + L"=");
    }
    std::wstring out = text;
    std::wstring lower = WideText::toLower(out);
    for (const std::wstring& name : all) {
        const std::wstring wanted = WideText::toLower(name);
        for (size_t at = lower.find(wanted); at != std::wstring::npos; at = lower.find(wanted, at + 1)) {
            const size_t begin = at + wanted.size();
            size_t end = begin;
            while (end < out.size() && !endsValue(out[end])) ++end;
            if (end == begin || out.compare(begin, end - begin, L"***") == 0) continue;
            out.replace(begin, end - begin, L"***");
            lower.replace(begin, end - begin, L"***");
        }
    }
    return out;
}
