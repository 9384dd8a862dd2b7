#include "util/StrUtil.h"

#include <cwchar>

#include <QRegularExpression>
#include <QString>
#include <cwctype>

namespace StrUtil {

const wchar_t* const kBlanks = L" \n\t";

std::vector<std::wstring> ExtractTags(const std::wstring& text)
{
    static const QRegularExpression tag(QStringLiteral("\\<\\S+\\:\\S+\\:\\w+\\>"));
    std::vector<std::wstring> tags;
    auto it = tag.globalMatch(QString::fromStdWString(text));
    while (it.hasNext()) tags.push_back(it.next().captured(0).toStdWString());
    return tags;
}

void Split(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& out, bool anyOf,
           bool trim)
{
    out.clear();
    if (text.empty()) return;
    auto add = [&](std::wstring piece) {
        if (trim) {
            TrimString(piece);
            if (piece.empty()) return;
        }
        out.push_back(piece);
    };
    size_t start = 0;
    while (start < text.size()) {
        const size_t found = separators.empty()  ? std::wstring::npos
                             : anyOf             ? text.find_first_of(separators, start)
                                                 : text.find(separators, start);
        if (found == std::wstring::npos) {
            add(text.substr(start));
            return;
        }
        add(text.substr(start, found - start));
        start = found + (anyOf ? 1 : separators.size());
    }
}

void TrimLeft(std::wstring& text, const wchar_t* set)
{
    const size_t first = text.find_first_not_of(set ? set : kBlanks);
    text.erase(0, first == std::wstring::npos ? text.size() : first);
}

void TrimRight(std::wstring& text, const wchar_t* set)
{
    const size_t last = text.find_last_not_of(set ? set : kBlanks);
    text.erase(last == std::wstring::npos ? 0 : last + 1);
}

void TrimString(std::wstring& text, const wchar_t* set)
{
    TrimLeft(text, set);
    TrimRight(text, set);
}

void TrimLeftChar(std::wstring& text, wchar_t c)
{
    const wchar_t set[2] = {c, 0};
    TrimLeft(text, set);
}

void TrimRightChar(std::wstring& text, wchar_t c)
{
    const wchar_t set[2] = {c, 0};
    TrimRight(text, set);
}

std::wstring StripBraces(const std::wstring& text)
{
    std::wstring copy = text;
    TrimLeftChar(copy, L'{');
    TrimRightChar(copy, L'}');
    return copy;
}

std::wstring parseDataSize(uint64_t kilobytes)
{
    if (kilobytes < 1024) return std::to_wstring(kilobytes) + L" KB";
    if (kilobytes < 1048576) return std::to_wstring(kilobytes / 1024) + L" MB";
    return QString::number(double(kilobytes) / 1048576.0, 'f', 2).toStdWString() + L" GB";
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    return QString::fromStdWString(a).compare(QString::fromStdWString(b), Qt::CaseInsensitive) == 0;
}

std::wstring ToLower(const std::wstring& text)
{
    return QString::fromStdWString(text).toLower().toStdWString();
}

std::wstring ToUpper(const std::wstring& text)
{
    return QString::fromStdWString(text).toUpper().toStdWString();
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::wstring::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

int StrToInt(const std::wstring& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;  // saturate instead of overflowing
    }
    return int(negative ? -value : value);
}

std::wstring ToGlibcWideFormat(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') { out += *p; continue; }
        while (*p && std::wcschr(L"-+ #0123456789.*l", *p)) out += *p++;
        if (!*p) break;
        if ((*p == L's' || *p == L'c') && out.back() != L'l') out += L'l';
        out += *p;
    }
    return out;
}

}  // namespace StrUtil
