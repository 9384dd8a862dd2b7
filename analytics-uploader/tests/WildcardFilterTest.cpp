#include "WildcardFilter.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* filter;
    const char* name;
    bool matches;
};

TEST(WildcardFilterTest, MatchesWholeNamesIgnoringCase) {
    static const std::string manyA(200, 'a');
    const Case cases[] = {
        {"*.json", "a.json", true},
        {"*.json", "b.JSON", true},
        {"*.json", ".json", true},
        {"*.json", "a.jsonx", false},
        {"*.json", "ajson", false},  // "." is a dot, not any character
        {"*.json", "a.json.txt", false},
        {"", "anything", true},  // an empty filter is "*"
        {"*", "x", true},
        {"*.txt;*.json", "a.json", true},
        {"*.txt;*.json", "a.log", false},
        {"report", "REPORT", true},
        {"**a**", "bab", true},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*b", manyA.c_str(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardFilter(c.filter).matches(c.name), c.matches) << c.filter << " / " << c.name;
}

// "?" is exactly one character; nothing else in a wildcard is a pattern.
TEST(WildcardFilterTest, QuestionMarkIsOneCharacterAndEverythingElseIsLiteral) {
    const Case cases[] = {
        {"data?.json", "data1.json", true},
        {"data?.json", "data.json", false},    // as a regex operator "?" would make "a" optional
        {"data?.json", "datX.json", false},
        {"data?.json", "data12.json", false},
        {"data?.json", "data\xc3\xa9.json", true},   // one UTF-8 character of two bytes
        {"data?.json", "data\xff.json", true},       // one byte that is not UTF-8
        {"data??.json", "data\xc3\xa9.json", false},
        {"a+b", "a+b", true},
        {"a+b", "aab", false},
        {"(x)", "(x)", true},
        {"(x)", "x", false},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"a|b", "a", false},
        {"a|b", "a|b", true},
        {"^a$", "^a$", true},
        {"a{2}", "aa", false},
        {"a\\d", "a\\d", true},
        {"a\\d", "a1", false},
        {".*", "abc", false},
        {".*", ".abc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardFilter(c.filter).matches(c.name), c.matches) << c.filter << " / " << c.name;
}

}  // namespace
