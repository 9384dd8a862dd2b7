#pragma once

#include <string>
#include <vector>

// Splits a configured program command line into its separate arguments, so
// programs are started with an argument array and never through a shell:
// blanks and tabs separate arguments; a double quote starts or ends a quoted
// run (blanks inside it belong to the argument); two double quotes inside a
// quoted run stand for one; a backslash directly before a double quote makes
// that quote a plain character. No other character is special. At most
// maxArguments arguments of at most maxLength characters in all are taken;
// past that, or with an unclosed quote, the split fails.
namespace ArgumentSplitter {

constexpr size_t maxArguments = 1024;
constexpr size_t maxLength = 32768;

bool Split(const std::wstring& text, std::vector<std::wstring>& out);

}  // namespace ArgumentSplitter
