#pragma once

#include <cstdint>
#include <string>
#include <vector>

// String helpers of the setup engine; all work on std::wstring.
namespace StrUtil {

// The default trim set: blank, line feed and tab.
extern const wchar_t* const kBlanks;

// Every "<root:key:value>" registry tag (regular expression
// "\<\S+\:\S+\:\w+\>", case-sensitive), in order.
std::vector<std::wstring> ExtractTags(const std::wstring& text);
// Splits text at separators (any-of: at any one of its characters; else at
// the whole separator text). With trim, pieces are trimmed of blanks, line
// feeds and tabs and empty pieces dropped. A separator at the very end gives
// no empty last piece. The vector is emptied first.
void Split(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& out, bool anyOf,
           bool trim);
// Removes leading / trailing characters of set (null: kBlanks).
void TrimLeft(std::wstring& text, const wchar_t* set = nullptr);
void TrimRight(std::wstring& text, const wchar_t* set = nullptr);
void TrimString(std::wstring& text, const wchar_t* set = nullptr);
void TrimLeftChar(std::wstring& text, wchar_t c);
void TrimRightChar(std::wstring& text, wchar_t c);
// A copy without leading "{" and trailing "}" repetitions.
std::wstring StripBraces(const std::wstring& text);
// A size in kilobytes for display: "n KB" below 1024, "n MB" (integer) below
// 1048576, else "n.nn GB".
std::wstring parseDataSize(uint64_t kilobytes);

// Case-insensitive comparison of two texts (ASCII and Latin letters).
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// A printf format written for Windows wide printf (where %s and %c are wide)
// in the form glibc's wide printf wants (%ls, %lc); %% and an existing "l"
// stay as they are.
std::wstring ToGlibcWideFormat(const wchar_t* format);

std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);
// Replaces every occurrence of from by to (case-sensitive).
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
// Leading decimal digits (after an optional sign) as an integer; 0 when none
// (the StrToInt rule).
int StrToInt(const std::wstring& text);

}  // namespace StrUtil
