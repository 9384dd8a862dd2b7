#include "ProxyCommandLine.h"

#include <gtest/gtest.h>

namespace {

using Status = ProxyCommandLine::Status;
using Action = ProxyCommandLine::Action;

QStringList common(const QString& action, const QString& level = QStringLiteral("2")) {
    return {"4242", "/var/log/quillary", level, action, "SKERROW:HOST-joe"};
}

struct LineCase {
    const char* name;
    QStringList items;
    Status status;
    Action action;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProxyCommandLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProxyCommandLineCases, ReadsOnlyWhatTheActionWasGiven) {
    const ProxyCommandLine line = ProxyCommandLine::parse(GetParam().items);
    EXPECT_EQ(line.status, GetParam().status) << line.error.toStdString();
    EXPECT_EQ(line.action, GetParam().action);
    if (line.status != Status::Ok) {
        EXPECT_FALSE(line.error.isEmpty());
    }
}

const QStringList kCopy = common("copy") << "17" << "/srv/share/a.bin" << "/home/joe/a.bin" << "CopyFromShare";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyCommandLineCases,
    ::testing::Values(
        LineCase{"LaunchClient", common("launchClient"), Status::Ok, Action::LaunchClient},
        LineCase{"LaunchClientIgnoresExtraItems", common("launchClient") << "x", Status::Ok, Action::LaunchClient},
        LineCase{"LaunchClientWithNine", common("launchClient") << "a" << "b" << "c" << "d", Status::Ok,
                 Action::LaunchClient},
        LineCase{"Install", common("install") << "MvQuillaryInstSvc", Status::Ok, Action::Install},
        LineCase{"Copy", kCopy, Status::Ok, Action::Copy},
        LineCase{"Empty", {}, Status::WrongCount, Action::None},
        LineCase{"Four", QStringList(kCopy.mid(0, 4)), Status::WrongCount, Action::None},
        LineCase{"Seven", QStringList(kCopy.mid(0, 7)), Status::WrongCount, Action::None},
        LineCase{"Eight", QStringList(kCopy.mid(0, 8)), Status::WrongCount, Action::None},
        LineCase{"Ten", QStringList(kCopy) << "x", Status::WrongCount, Action::None},
        LineCase{"CapitalL", common("LaunchClient"), Status::NoAction, Action::None},
        LineCase{"UnknownAction", common("uninstall"), Status::NoAction, Action::None},
        LineCase{"InstallWithoutProgram", common("install"), Status::NoAction, Action::None},
        LineCase{"CopyWithSix", common("copy") << "17", Status::NoAction, Action::None},
        LineCase{"InstallProgramWithFolder", common("install") << "../bin/sh", Status::NoAction, Action::None},
        LineCase{"InstallProgramDotDot", common("install") << "..", Status::NoAction, Action::None},
        LineCase{"InstallProgramEmpty", common("install") << "", Status::NoAction, Action::None},
        LineCase{"CopyRelativeSource", common("copy") << "1" << "a.bin" << "/t/a.bin" << "CopyToShare", Status::NoAction,
                 Action::None},
        LineCase{"CopyEmptyTarget", common("copy") << "1" << "/s/a.bin" << "" << "CopyToShare", Status::NoAction,
                 Action::None},
        LineCase{"CopyTargetIsAFolder", common("copy") << "1" << "/s/a.bin" << "/t/" << "CopyToShare",
                 Status::NoAction, Action::None},
        LineCase{"RelativeLogFolder", QStringList{"1", "log", "2", "launchClient", "A:b"}, Status::BadLogFolder,
                 Action::None},
        LineCase{"EmptyLogFolder", QStringList{"1", "", "2", "launchClient", "A:b"}, Status::BadLogFolder,
                 Action::None}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* text;
    int level;
    bool verbose;
    bool warned;
};

TEST(ProxyCommandLine, LevelMinusOneIsTraceWithVerboseIpcAndOtherTextIsTrace) {
    for (const LevelCase& c : {LevelCase{"-1", 0, true, false}, LevelCase{"0", 0, false, false},
                               LevelCase{"3", 3, false, false}, LevelCase{"5", 5, false, false},
                               LevelCase{"abc", 0, false, true}, LevelCase{"", 0, false, true},
                               LevelCase{"6", 0, false, true}, LevelCase{"-2", 0, false, true},
                               LevelCase{"99999999999", 0, false, true}}) {
        const ProxyCommandLine line = ProxyCommandLine::parse(common("launchClient", c.text));
        EXPECT_EQ(line.status, Status::Ok) << c.text;
        EXPECT_EQ(line.logLevel, c.level) << c.text;
        EXPECT_EQ(line.verbose, c.verbose) << c.text;
        EXPECT_EQ(!line.warnings.isEmpty(), c.warned) << c.text;
    }
}

TEST(ProxyCommandLine, DirectionIsToTheShareOnlyForCopyToShareInAnyCase) {
    for (const char* text : {"CopyToShare", "copyToShare", "COPYTOSHARE", "copytoshare"}) {
        QStringList items = kCopy;
        items[8] = text;
        EXPECT_TRUE(ProxyCommandLine::parse(items).toShare) << text;
    }
    for (const char* text : {"CopyFromShare", "", "CopyToShare ", "toShare"}) {
        QStringList items = kCopy;
        items[8] = text;
        EXPECT_FALSE(ProxyCommandLine::parse(items).toShare) << text;
    }
    const ProxyCommandLine line = ProxyCommandLine::parse(kCopy);
    EXPECT_EQ(line.copyId, "17");
    EXPECT_EQ(line.source, "/srv/share/a.bin");
    EXPECT_EQ(line.target, "/home/joe/a.bin");
    EXPECT_EQ(line.clientId, "SKERROW:HOST-joe");
}

TEST(ProxyCommandLine, AProcessIdThatIsNoNumberIsNotedAndKept) {
    QStringList items = common("launchClient");
    items[0] = "x42";
    const ProxyCommandLine line = ProxyCommandLine::parse(items);
    EXPECT_EQ(line.status, Status::Ok);
    EXPECT_EQ(line.servicePid, "x42");
    EXPECT_EQ(line.warnings.size(), 1);
}

}  // namespace
