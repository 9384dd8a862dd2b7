/*
 * Pins down the text parsing that product settings rely on, using tables of inputs with the
 * expected verdict and value. The cases concentrate on borders: the largest number that fits,
 * unclosed quotes, missing end marks and partial matches. They also fix what the output argument
 * holds after a refusal, where callers could otherwise read a leftover value.
 */
#include "product/ProductText.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

TEST(ProductTextTest, SizesAreDecimalDigitsOnly)
{
    struct Case {
        std::wstring text;
        bool ok;
        uint64_t value;
    };
    for (const Case& c : std::vector<Case>{{L"0", true, 0},
                                           {L"4096", true, 4096},
                                           {L"18446744073709551615", true, UINT64_MAX},
                                           {L"18446744073709551616", false, 0},
                                           {L"", false, 0},
                                           {L"+1", false, 0},
                                           {L"-1", false, 0},
                                           {L"12 ", false, 0},
                                           {L"1e3", false, 0},
                                           {L"0x10", false, 0}}) {
        // Starts at a value no case expects, so a refused text passes only if ParseSize itself
        // writes 0. The largest accepted text is 2^64 - 1; one more must fail rather than wrap
        // round.
        uint64_t v = 7;
        EXPECT_EQ(ProductText::ParseSize(c.text, v), c.ok) << QString::fromStdWString(c.text).toStdString();
        EXPECT_EQ(v, c.value);
    }
    std::vector<uint64_t> list;
    EXPECT_TRUE(ProductText::ParseSizeList(L" 1 ; 2,3 ", list));
    EXPECT_EQ(list, (std::vector<uint64_t>{1, 2, 3}));
    // The 1 before the bad entry must not survive: a list is taken whole or left empty.
    EXPECT_FALSE(ProductText::ParseSizeList(L"1;x;3", list));
    EXPECT_TRUE(list.empty());
}

TEST(ProductTextTest, PropertyTextsAndTags)
{
    struct Case {
        std::wstring text;
        bool ok;
        Pairs pairs;
    };
    // A doubled quote inside quotes stands for one quote, and words without an equals sign, such
    // as /q, are skipped without failing the text.
    const std::vector<Case> cases = {
        {L"A=1 B=\"two words\" /q", true, {{L"A", L"1"}, {L"B", L"two words"}}},
        {L"C=\"say \"\"hi\"\"\"", true, {{L"C", L"say \"hi\""}}},
        {L"D= E=", true, {{L"D", L""}, {L"E", L""}}},
        {L"F=\"open", false, {}},
        {L"=1", false, {}},
        {L"G=a\"b", false, {}},
        {L"\"quoted switch\" H=2", true, {{L"H", L"2"}}},
    };
    for (const Case& c : cases) {
        Pairs out;
        EXPECT_EQ(ProductText::ParsePropertyPairs(c.text, out), c.ok) << QString::fromStdWString(c.text).toStdString();
        if (c.ok) EXPECT_EQ(out, c.pairs);
    }
    std::wstring value;
    EXPECT_TRUE(ProductText::ReadTagValue(L"/s <INSTALLDIR:C:\\A> x>", L"<INSTALLDIR:", value));
    EXPECT_EQ(value, L"C:\\A");
    // Value still holds the previous result here, so this also shows that a tag without its
    // closing mark clears it.
    EXPECT_FALSE(ProductText::ReadTagValue(L"/s <INSTALLDIR:C:\\A", L"<INSTALLDIR:", value));
    EXPECT_EQ(value, L"");
    EXPECT_TRUE(ProductText::ListContainsLanguage(L"de-DE; EN-us", L"en-US"));
    // Entries match whole and regardless of case; a language that is only part of an entry does
    // not count.
    EXPECT_FALSE(ProductText::ListContainsLanguage(L"en-USX;xen-US", L"en-US"));
    EXPECT_FALSE(ProductText::ListContainsLanguage(L"en-US", L""));
    // The empty entries between a and b don't use up the limit of 2, and c falls beyond it.
    EXPECT_EQ(ProductText::SplitList(L"a;;b , ,c", 2), (std::vector<std::wstring>{L"a", L"b"}));
}

}  // namespace
