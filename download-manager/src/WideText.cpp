#include "WideText.h"

#include <cwctype>

namespace WideText {

std::wstring toLower(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

bool endsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && toLower(text.substr(text.size() - tail.size())) == toLower(tail);
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& head) {
    return text.size() >= head.size() && toLower(text.substr(0, head.size())) == toLower(head);
}

std::wstring replaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::wstring threeDigits(int n) {
    std::wstring digits = std::to_wstring(n < 0 ? -n : n);
    while (digits.size() < 3) digits.insert(digits.begin(), L'0');
    return n < 0 ? L"-" + digits : digits;
}

}  // namespace WideText
