#include "WildcardFilter.h"

#include "TextCharacters.h"

WildcardFilter::WildcardFilter(const std::string& wildcards) {
    const std::string list = wildcards.empty() ? std::string("*") : wildcards;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(';', start);
        m_patterns.push_back(compile(list.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

WildcardFilter::Pattern WildcardFilter::compile(const std::string& wildcard) {
    Pattern pattern;
    for (const std::string& character : TextCharacters::split(wildcard)) {
        if (character == "*") {
            // A run of stars is one star.
            if (pattern.empty() || pattern.back().kind != Kind::AnyRun) pattern.push_back({Kind::AnyRun, {}});
        } else if (character == "?") {
            pattern.push_back({Kind::AnyOne, {}});
        } else {
            pattern.push_back({Kind::Literal, TextCharacters::foldCase(character)});
        }
    }
    return pattern;
}

bool WildcardFilter::matches(const std::string& name) const {
    std::vector<std::string> characters = TextCharacters::split(name);
    for (std::string& character : characters) character = TextCharacters::foldCase(character);
    for (const Pattern& pattern : m_patterns) {
        if (matchesPattern(pattern, characters)) return true;
    }
    return false;
}

// The usual greedy match with one back-up point: the last "*" seen takes one
// more character whenever the rest fails, so each (name, wildcard) position
// pair is visited at most once per star.
bool WildcardFilter::matchesPattern(const Pattern& pattern, const std::vector<std::string>& characters) {
    std::size_t p = 0, n = 0;
    std::size_t starAt = std::string::npos, starName = 0;
    while (n < characters.size()) {
        if (p < pattern.size() && (pattern[p].kind == Kind::AnyOne ||
                                   (pattern[p].kind == Kind::Literal && pattern[p].text == characters[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p].kind == Kind::AnyRun) {
            starAt = p++;
            starName = n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p].kind == Kind::AnyRun) ++p;
    return p == pattern.size();
}
