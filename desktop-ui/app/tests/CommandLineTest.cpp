// The UI's launch words.
#include "CParseCommandLineInfo.h"

#include <gtest/gtest.h>

namespace {
// One row of the table: the words after the program name, and the mode and installer flag they
// must yield.
struct Case {
    QStringList arguments;
    int mode;
    bool installer;
};
}  // namespace

TEST(CommandLineTest, LaunchWordsSetTheModeAndTheInstallerFlag) {
    // The last mode word wins, so tray, postPurchase, normal ends as Normal. Case is ignored and a
    // single leading slash or dash is accepted, but "--tray" and "trays" leave the default.
    const Case cases[] = {
        {{}, CParseCommandLineInfo::Normal, false},
        {{"tray"}, CParseCommandLineInfo::Tray, false},
        {{"/TRAY"}, CParseCommandLineInfo::Tray, false},
        {{"-Tray"}, CParseCommandLineInfo::Tray, false},
        {{"normal"}, CParseCommandLineInfo::Normal, false},
        {{"postpurchase"}, CParseCommandLineInfo::PostPurchase, false},
        {{"/postPurchase"}, CParseCommandLineInfo::PostPurchase, false},
        {{"launchFromInstaller"}, CParseCommandLineInfo::Normal, true},
        {{"tray", "launchfrominstaller"}, CParseCommandLineInfo::Tray, true},
        {{"tray", "postPurchase", "normal"}, CParseCommandLineInfo::Normal, false},
        {{"normal", "tray"}, CParseCommandLineInfo::Tray, false},
        {{"trays", "--tray", "xnormal", ""}, CParseCommandLineInfo::Normal, false},
    };
    for (const Case& c : cases) {
        // A fresh parser for each row keeps one row's mode or flag from leaking into the next.
        CParseCommandLineInfo info;
        // ParseAll skips the first entry, so a program name must precede the row's words.
        info.ParseAll(QStringList{QStringLiteral("MelverinTrellium")} + c.arguments);
        EXPECT_EQ(info.launchMode(), c.mode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(info.launchFromInstaller(), c.installer) << c.arguments.join(' ').toStdString();
    }
}

TEST(CommandLineTest, TheProgramsOwnNameIsNoWord) {
    CParseCommandLineInfo info;
    // Here "tray" sits in the program name's place, so the mode stays Normal.
    info.ParseAll({QStringLiteral("tray")});
    EXPECT_EQ(info.launchMode(), CParseCommandLineInfo::Normal);
}
