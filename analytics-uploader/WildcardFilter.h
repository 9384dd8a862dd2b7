#pragma once

#include <string>
#include <vector>

// A filter of file names: a list of wildcards separated by ";" (an empty
// list means "*"), compiled once. A name passes when one wildcard matches the
// whole name, letters compared without regard to their case (ASCII). In a
// wildcard "*" matches any run of characters (none too), "?" exactly one
// character (one UTF-8 sequence, or one byte of text that is not UTF-8), and
// every other character only itself: nothing else is a pattern operator.
//
// Matching takes at most (name length + 1) x (wildcard length + 1) steps per
// wildcard, without recursion, whatever the wildcard or the name hold.
class WildcardFilter {
public:
    explicit WildcardFilter(const std::string& wildcards = std::string());

    bool matches(const std::string& name) const;

    // How many wildcards the filter holds (an empty list holds one: "*").
    std::size_t size() const { return m_patterns.size(); }

private:
    enum class Kind { Literal, AnyOne, AnyRun };
    struct Token {
        Kind kind;
        std::string text;  // Literal: one character (its bytes)
    };
    using Pattern = std::vector<Token>;

    static Pattern compile(const std::string& wildcard);
    static bool matchesPattern(const Pattern& pattern, const std::vector<std::string>& characters);

    std::vector<Pattern> m_patterns;
};
