#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Readers of the texts a product takes from its setup INI, its package and
// the command line. Every one walks its input once and never reads past its
// end; malformed input gives false, never a guess.
namespace ProductText {

// The items of a ";" or "," separated list, trimmed of blanks, tabs and line
// breaks, empty items dropped. At most maxItems items are taken.
std::vector<std::wstring> SplitList(const std::wstring& text, size_t maxItems = 4096);

// True when language is one of the items of list (whole items, without
// regard to case): "en-US" is in "de-DE;en-US", not in "en-USX" or "xen-US".
bool ListContainsLanguage(const std::wstring& list, const std::wstring& language);

// The value of a "<TAG:value>" item of text (tag given with its "<" and ":",
// for example "<INSTALLDIR:"): the text between the first tag and the first
// ">" after it. False when the tag is absent or has no closing ">".
bool ReadTagValue(const std::wstring& text, const std::wstring& tag, std::wstring& value);

// A byte count written as decimal digits only (no sign, no blanks, no
// suffix), at most 2^64-1. False for anything else.
bool ParseSize(const std::wstring& text, uint64_t& value);
// A list of sizes separated by ";" or ","; false when an item is not a size.
bool ParseSizeList(const std::wstring& text, std::vector<uint64_t>& values);

// The NAME=VALUE items of an installer property text: items are separated by
// blanks; a value may be in double quotes (and then holds blanks; a doubled
// quote inside stands for one quote). Items without "=" (switches such as
// "/q") are skipped. False, with out holding the items read before, for an
// unclosed quote or an empty name.
bool ParsePropertyPairs(const std::wstring& text, std::vector<std::pair<std::wstring, std::wstring>>& out);

// The command line with transform added to its "TRANSFORMS=" item (or with a
// new item when it has none). False, out unchanged, when the item's value
// opens a quote it never closes or the transform holds a double quote.
bool AddTransformToCommandLine(const std::wstring& commandLine, const std::wstring& transform, std::wstring& out);

}  // namespace ProductText
