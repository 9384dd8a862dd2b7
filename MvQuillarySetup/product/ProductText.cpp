/*
 * Splits lists, finds tag values, reads sizes and property pairs, and edits the transform item of
 * an installer command line. The functions keep no state between calls, so their order does not
 * matter. The language test and the size list both build on SplitList and share its trimming, its
 * dropping of empty items and its default item limit; the size list then hands each item to
 * ParseSize.
 */
#include "product/ProductText.h"

#include <cwctype>

namespace ProductText {

namespace {
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring trimmed(const std::wstring& text)
{
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool equalsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

bool hasBlank(const std::wstring& text)
{
    for (wchar_t c : text)
        if (c == L' ' || c == L'\t') return true;
    return false;
}
}  // namespace

std::vector<std::wstring> SplitList(const std::wstring& text, size_t maxItems)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    // i runs one past the last character so that the end of the text closes the final item like a
    // separator does: "a; ,b" gives "a" and "b", the blank middle item being dropped.
    for (size_t i = 0; i <= text.size() && out.size() < maxItems; ++i) {
        if (i < text.size() && text[i] != L';' && text[i] != L',') continue;
        std::wstring item = trimmed(text.substr(start, i - start));
        if (!item.empty()) out.push_back(std::move(item));
        start = i + 1;
    }
    return out;
}

bool ListContainsLanguage(const std::wstring& list, const std::wstring& language)
{
    const std::wstring wanted = trimmed(language);
    // SplitList yields no empty items, so a blank language could match nothing.
    if (wanted.empty()) return false;
    for (const auto& item : SplitList(list))
        if (equalsNoCase(item, wanted)) return true;
    return false;
}

bool ReadTagValue(const std::wstring& text, const std::wstring& tag, std::wstring& value)
{
    value.clear();
    if (tag.empty()) return false;
    const size_t at = text.find(tag);
    if (at == std::wstring::npos) return false;
    const size_t begin = at + tag.size();
    const size_t close = text.find(L'>', begin);
    if (close == std::wstring::npos) return false;
    value = text.substr(begin, close - begin);
    return true;
}

bool ParseSize(const std::wstring& text, uint64_t& value)
{
    value = 0;
    // 2^64-1 has 20 digits, so longer texts are refused even when they are padded with zeros.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        const uint64_t d = uint64_t(c - L'0');
        // Tests before multiplying, since an unsigned overflow would wrap unnoticed. With v at
        // 1844674407370955161 a next digit 5 still fits and gives 2^64-1, while a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

bool ParseSizeList(const std::wstring& text, std::vector<uint64_t>& values)
{
    // An empty text gives true with no values; one bad item discards the sizes read before it, so
    // a caller never gets a partial list.
    values.clear();
    for (const auto& item : SplitList(text)) {
        uint64_t v = 0;
        if (!ParseSize(item, v)) {
            values.clear();
            return false;
        }
        values.push_back(v);
    }
    return true;
}

bool ParsePropertyPairs(const std::wstring& text, std::vector<std::pair<std::wstring, std::wstring>>& out)
{
    out.clear();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) break;
        // One item: a name part up to "=" or a blank, then the value.
        const size_t start = i;
        while (i < n && !isBlank(text[i]) && text[i] != L'=' && text[i] != L'"') ++i;
        // A quote before any "=" means a switch such as /l"C:\a b.log". It is skipped as a whole,
        // or the blank inside it would split it and its tail would be read as a new item.
        if (i < n && text[i] == L'"') {
            // A quoted switch or word without a name: skip to its closing quote.
            const size_t close = text.find(L'"', i + 1);
            if (close == std::wstring::npos) return false;
            i = close + 1;
            while (i < n && !isBlank(text[i])) ++i;
            continue;
        }
        // The scan stopped at a blank or the end, so i has already moved past the word and the
        // loop goes on without looping forever.
        if (i >= n || text[i] != L'=') {
            continue;  // a switch such as "/q"
        }
        std::wstring name = text.substr(start, i - start);
        if (name.empty()) return false;
        ++i;  // "="
        std::wstring value;
        if (i < n && text[i] == L'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == L'"') {
                    // The doubled quote has to be tested before the closing one: A="x""y" gives
                    // x"y, where a single quote ends the value.
                    if (i + 1 < n && text[i + 1] == L'"') {
                        value += L'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return false;
            // Text glued to the closing quote belongs to no value.
            while (i < n && !isBlank(text[i])) ++i;
        } else {
            const size_t vs = i;
            while (i < n && !isBlank(text[i])) {
                // An unquoted value may not contain a quote: A=b"c" makes the whole parse fail.
                if (text[i] == L'"') return false;
                ++i;
            }
            value = text.substr(vs, i - vs);
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool AddTransformToCommandLine(const std::wstring& commandLine, const std::wstring& transform, std::wstring& out)
{
    std::wstring t = transform;
    // Surrounding quotes are taken off because they are put back below around the combined value;
    // a quote left inside would end that value early.
    if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"') t = t.substr(1, t.size() - 2);
    if (t.find(L'"') != std::wstring::npos) return false;
    static const std::wstring key = L"TRANSFORMS=";
    const size_t at = commandLine.find(key);
    if (at == std::wstring::npos) {
        out = commandLine + L" " + key + L"\"" + t + L"\"";
        return true;
    }
    const size_t restAt = at + key.size();
    if (restAt >= commandLine.size()) {
        out = commandLine;
        return true;
    }
    size_t end;
    std::wstring old;
    if (commandLine[restAt] == L'"') {
        const size_t close = commandLine.find(L'"', restAt + 1);
        if (close == std::wstring::npos) return false;
        // end lies past the closing quote, so the old value is replaced together with its quotes.
        end = close + 1;
        old = commandLine.substr(restAt + 1, close - restAt - 1);
    } else {
        end = restAt;
        while (end < commandLine.size() && commandLine[end] != L' ') ++end;
        old = commandLine.substr(restAt, end - restAt);
        if (old.find(L'"') != std::wstring::npos) return false;
    }
    std::wstring combined = old.empty() ? t : old + L";" + t;
    // Quotes are added for the combined text, whatever the old value had: TRANSFORMS=a.mst with "b
    // c.mst" becomes TRANSFORMS="a.mst;b c.mst".
    if (hasBlank(combined)) combined = L"\"" + combined + L"\"";
    out = commandLine.substr(0, restAt) + combined + commandLine.substr(end);
    return true;
}

}  // namespace ProductText
