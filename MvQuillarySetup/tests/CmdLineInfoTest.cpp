/*
 * Checks how the setup's command line becomes fields. SplitCommandLine cuts the text into tokens,
 * an option together with its value where possible, and Parse stores each one in a CmdLineInfo.
 * The object keeps its state between Parse calls: properties add up, and an option still waiting
 * for its value takes it from the next call, so tests that need a clean start use a new object.
 * The last two tests cover the names and levels of the setup enums and the string helpers.
 */
#include "cmdline/CmdLineInfo.h"
#include "enums/SetupEnums.h"
#include "util/StrUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdLineInfoTest, OptionsAndValuesFillTheirFields)
{
    CmdLineInfo a;
    a.Parse(L"/Quiet /Install setup.ini");
    EXPECT_EQ(a.uiLevel, 1);
    EXPECT_EQ(a.setupMode, 1);
    EXPECT_EQ(a.setupIni, L"setup.ini");

    CmdLineInfo b;
    b.Parse(L"C:\\media\\setup.ini /Q");
    // A bare value ending in ".ini" loses both its folder and its extension, whereas a value after
    // /Install keeps the extension.
    EXPECT_EQ(b.setupIni, L"setup");
    EXPECT_EQ(b.uiLevel, 1);
    CmdLineInfo c;
    c.Parse(L"C:\\media\\SETUP.INI");
    EXPECT_EQ(c.setupIni, L"C:\\media\\SETUP.INI") << "the extension test is case-sensitive";

    CmdLineInfo d;
    d.Parse(L"/Maint PRODUCT_A /LANG fr-FR /IP \"C:/Program Files/App\" /sid 42 /auth tok /Url \"http://h/a/b\" /MP /ML");
    EXPECT_EQ(d.setupMode, 2);
    EXPECT_EQ(d.maintProducts, L"PRODUCT_A");
    EXPECT_EQ(d.language, L"fr-FR");
    EXPECT_EQ(d.installPath, L"C:/Program Files/App") << "a slash inside quotes starts no option";
    EXPECT_EQ(d.sessionId, L"42");
    EXPECT_EQ(d.authToken, L"tok");
    EXPECT_EQ(d.url, L"http://h/a/b");
    EXPECT_TRUE(d.msiProfile);
    EXPECT_TRUE(d.msiLog);
}

// A "/" starts an option at the start, after a blank or right after an option
// that takes no value; elsewhere it belongs to its value.
TEST(CmdLineInfoTest, SlashesStartOptionsOnlyWhereAnOptionCanStart)
{
    // In "/Q/I x.ini" the second slash starts an option because /Q takes no value. In "/S
    // /srv/media/src" the path follows a blank and so becomes a token of its own, which Parse
    // later gives to /S. The slashes inside the URL and in "A:1/2" follow other characters and
    // stay in their values. A quote that is never closed runs to the end of the text, so the /Q
    // after it is no option.
    struct Case {
        const wchar_t* text;
        std::vector<QString> tokens;
    } cases[] = {
        {L"/QB/W", {QStringLiteral("/QB"), QStringLiteral("/W")}},
        {L"/Q/I x.ini", {QStringLiteral("/Q"), QStringLiteral("/I x.ini")}},
        {L"/S /srv/media/src", {QStringLiteral("/S"), QStringLiteral("/srv/media/src")}},
        {L"/Url http://127.0.0.1:8080/x64/ /Q", {QStringLiteral("/Url http://127.0.0.1:8080/x64/"), QStringLiteral("/Q")}},
        {L"/C A:1/2  /W", {QStringLiteral("/C A:1/2"), QStringLiteral("/W")}},
        {L"//Q /IP \"C:/a b/c\"", {QStringLiteral("//Q"), QStringLiteral("/IP \"C:/a b/c\"")}},
        {L"\"C:/m e/setup.ini\" /Q", {QStringLiteral("\"C:/m e/setup.ini\""), QStringLiteral("/Q")}},
        {L"setup.ini\t/q", {QStringLiteral("setup.ini"), QStringLiteral("/q")}},
        {L"/IP \"open/quote /Q", {QStringLiteral("/IP \"open/quote /Q")}},
    };
    for (const Case& c : cases) {
        std::vector<QString> tokens;
        // IsFlagOption tells the splitter which options take no value; "/QB/W" can only be divided
        // with that knowledge.
        SplitCommandLine(c.text, L"/", tokens, &CmdLineInfo::IsFlagOption);
        EXPECT_EQ(tokens, c.tokens) << QString::fromWCharArray(c.text).toStdString();
    }
    std::vector<QString> tokens;
    SplitCommandLine(L"", L"/", tokens);
    EXPECT_TRUE(tokens.empty());

    CmdLineInfo joined;
    joined.Parse(L"/QB/W");
    EXPECT_EQ(joined.uiLevel, 2) << "BasicUi, then Wait";
    EXPECT_TRUE(joined.wait);
    CmdLineInfo quiet;
    quiet.Parse(L"/Q/I x.ini");
    EXPECT_EQ(quiet.uiLevel, 1);
    EXPECT_EQ(quiet.setupIni, L"x.ini");
    CmdLineInfo paths;
    // Here unquoted paths starting with a slash come after options that wait for a value, and each
    // still reaches its field.
    paths.Parse(L"/SecondRun /S /srv/media/src /TEMP /tmp/work /Url http://127.0.0.1:8080/x64/ /IP /opt/app");
    EXPECT_EQ(paths.source, L"/srv/media/src");
    EXPECT_EQ(paths.setupTemp, L"/tmp/work");
    EXPECT_EQ(paths.url, L"http://127.0.0.1:8080/x64/");
    EXPECT_EQ(paths.installPath, L"/opt/app");
    CmdLineInfo options;
    options.Parse(L"/I /Q");
    EXPECT_EQ(options.uiLevel, 1) << "an option name stays an option after a value option";
    // Unlike /srv/media/src after /S, /Q is a known option name, so it is not taken as the value.
    // The 2 stands for Install, which goes on waiting.
    EXPECT_EQ(options.pendingValue, 2);
}

TEST(CmdLineInfoTest, CommandPropertiesNewestFirst)
{
    CmdLineInfo info;
    info.Parse(L"/C A:1 /C a:2 /Command nocolon");
    EXPECT_EQ(std::wstring(info.FindProperty(L"A")), L"2");
    // A:1 stays stored behind a:2: the search ignores case and returns the newest match. The entry
    // without a colon is dropped.
    EXPECT_EQ(info.commandProperties.size(), 2u);
    // An unknown name gives a null pointer, so callers must test the result before making a string
    // of it.
    EXPECT_EQ(info.FindProperty(L"B"), nullptr);
    info.Parse(L"/C B:3");
    EXPECT_EQ(std::wstring(info.FindProperty(L"b")), L"3") << "parsing accumulates";
    EXPECT_EQ(std::wstring(info.FindProperty(L"a")), L"2");
}

TEST(CmdLineInfoTest, PendingKindsAndOddValues)
{
    CmdLineInfo info;
    info.Parse(L"/Debug /Bogus value.txt");
    EXPECT_FALSE(info.msiDebug);
    EXPECT_EQ(info.setupIni, L"value.txt") << "after an unknown option a value is bare";
    info.Parse(L"/FirstRunThreadId 12abc /I");
    // Leading digits are read and the rest is ignored.
    EXPECT_EQ(info.firstRunThreadId, 12);
    EXPECT_EQ(info.pendingValue, 2);
    info.Parse(L"next.ini");
    EXPECT_EQ(info.setupIni, L"next.ini") << "a pending Install from the last parse takes the value";
    CmdLineInfo second;
    // "/" starts an option: Linux paths are quoted.
    second.Parse(L"/SecondRun /S \"/src/media\" /TEMP \"/tmp/work\" /I C:\\media\\sub\\setup.ini");
    EXPECT_EQ(second.source, L"/src/media");
    EXPECT_EQ(second.setupTemp, L"/tmp/work");
    // The folder is dropped but the extension stays, unlike for a bare path.
    EXPECT_EQ(second.setupIni, L"setup.ini");
    CmdLineInfo longValue;
    longValue.Parse(L"/IP " + std::wstring(5000, L'a'));
    // One of the 260 places is for the closing zero, which leaves 259 characters.
    EXPECT_EQ(longValue.installPath.size(), 259u) << "a path value is cut to the 260-character buffer";
}

TEST(SetupEnumsTest, NamesAndModes)
{
    EXPECT_EQ(Setup::installStateName(2), L"INSTALLSTATE_INSTALLED");
    EXPECT_EQ(Setup::installStateName(23), L"INSTALLSTATE_ROLLBACK_FAILED");
    EXPECT_EQ(Setup::installStateName(24), L"INSTALLSTATE_24") << "24 has no log name";
    // Numbers without a name, negative ones included, are written out after the prefix.
    EXPECT_EQ(Setup::installStateName(-1), L"INSTALLSTATE_-1");
    EXPECT_EQ(Setup::installMessageName(12), L"PROGRESS; ");
    EXPECT_EQ(Setup::installMessageName(33), L"UNKNOWNMSG; ");
    EXPECT_EQ(Setup::launchModeText(5), L"DEPLOYMENT");
    EXPECT_EQ(Setup::launchModeText(7), L"TOOLS");
    EXPECT_EQ(Setup::installTypeName(2), L"Typical");
    // The level is not the type's own number: type 2, Typical, becomes level 3, while type 1 stays
    // 1.
    EXPECT_EQ(Setup::installLevelText(2), L"3");
    EXPECT_EQ(Setup::installLevelText(1), L"1");
    EXPECT_TRUE(Setup::isDeploymentMode(6));
    EXPECT_FALSE(Setup::isDeploymentMode(7));
    EXPECT_TRUE(Setup::isMaintenanceMode(3));
}

TEST(StrUtilTest, SplitTrimAndSizes)
{
    std::vector<std::wstring> out;
    // Of the two flags the first trims each part and the second drops empty parts. out is
    // replaced, not added to.
    StrUtil::Split(L"a;;b", L";", out, false, true);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"a", L"b"}));
    StrUtil::Split(L"a;;b;", L";", out, false, false);
    // The empty part in the middle is kept, but a separator at the end adds none.
    EXPECT_EQ(out, (std::vector<std::wstring>{L"a", L"", L"b"}));
    StrUtil::Split(L"x, y;z", L",;", out, true, true);
    // Each character of the separator text divides on its own, so "," and ";" both work here.
    EXPECT_EQ(out, (std::vector<std::wstring>{L"x", L"y", L"z"}));
    // Nothing but blanks: the search from the right finds no character to stop at and must still
    // end in an empty string.
    std::wstring blanks = L"   ";
    StrUtil::TrimRight(blanks);
    EXPECT_EQ(blanks, L"");
    std::wstring slashes = L"\\\\\\";
    StrUtil::TrimRightChar(slashes, L'\\');
    EXPECT_EQ(slashes, L"");
    EXPECT_EQ(StrUtil::StripBraces(L"{{ABC}}"), L"ABC");
    // Sizes come in as KB. 1536 KB is 1.5 MB and shows as 1 MB, because MB values are cut, not
    // rounded; 1048575 therefore stays at 1023 MB. From 1048576, which is 1024 * 1024, two
    // decimals are shown: 1572864 / 1048576 gives 1.50.
    struct Case { uint64_t in; const wchar_t* out; };
    for (const Case& c : {Case{0, L"0 KB"}, Case{1023, L"1023 KB"}, Case{1536, L"1 MB"}, Case{1048575, L"1023 MB"},
                          Case{1048576, L"1.00 GB"}, Case{1572864, L"1.50 GB"}})
        EXPECT_EQ(StrUtil::parseDataSize(c.in), c.out) << c.in;
    // A tag comes back with its angle brackets and with %5C still encoded; "<bad>" has none of the
    // colon-separated parts and is passed over.
    EXPECT_EQ(StrUtil::ExtractTags(L"x <HKLM:Software%5CA:Path> y <bad>"),
              (std::vector<std::wstring>{L"<HKLM:Software%5CA:Path>"}));
}

}  // namespace
