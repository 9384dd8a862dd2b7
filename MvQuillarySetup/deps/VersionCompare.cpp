#include "deps/VersionCompare.h"

#include <vector>

namespace {

// The digits of each part without leading zeros ("007" -> "7", "" -> "").
std::vector<std::wstring> numericParts(const std::wstring& text)
{
    std::vector<std::wstring> parts(1);
    bool inDigits = true;
    for (wchar_t c : text) {
        if (c == L'.') {
            parts.emplace_back();
            inDigits = true;
            continue;
        }
        if (!inDigits) continue;
        if (c < L'0' || c > L'9') {
            inDigits = false;
            continue;
        }
        if (c == L'0' && parts.back().empty()) continue;
        parts.back().push_back(c);
    }
    return parts;
}

int compareDigits(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int VersionCompare::Compare(const std::wstring& a, const std::wstring& b)
{
    const std::vector<std::wstring> x = numericParts(a), y = numericParts(b);
    const size_t n = x.size() > y.size() ? x.size() : y.size();
    static const std::wstring zero;
    for (size_t i = 0; i < n; ++i) {
        const int c = compareDigits(i < x.size() ? x[i] : zero, i < y.size() ? y[i] : zero);
        if (c != 0) return c;
    }
    return 0;
}
