/*
 * Checks SysInfoUtil against values worked out separately from uname, gethostname and small system
 * files written beneath TestEnv::root(). The two helpers rebuild the kernel version and word size
 * expected in the answers, the parameterised cases feed different os-release texts, and the last
 * two tests cover the version, machine and user strings. A file is written before the call that
 * has to see its content.
 */
#include "SysInfoUtil.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The leading comma lets the result be appended straight to the expected name. Machines other than
// x86_64 and i386 to i686, such as aarch64, give an empty string, so no suffix is expected there.
QString bitness() {
    utsname names{};
    uname(&names);
    const QString machine = QString::fromLatin1(names.machine);
    if (machine == "x86_64") return ", 64-bit";
    if (QRegularExpression("^i[3-6]86$").match(machine).hasMatch()) return ", 32-bit";
    return QString();
}

QString kernelVersion() {
    utsname names{};
    uname(&names);
    // Parts missing from the release become 0, because toInt() of an empty capture is 0:
    // "6.1.0-18-amd64" gives "6.1.0" and "6.8-rc1" gives "6.8.0".
    const QRegularExpressionMatch m =
        QRegularExpression("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?").match(QString::fromLatin1(names.release));
    return QString("%1.%2.%3").arg(m.captured(1).toInt()).arg(m.captured(2).toInt()).arg(m.captured(3).toInt());
}

struct OsNameCase {
    const char* name;
    const char* osRelease;
    const char* expectedStart;
};
void PrintTo(const OsNameCase& c, std::ostream* os) { *os << c.name; }

class SysInfoUtilOsName : public ::testing::TestWithParam<OsNameCase> {};

TEST_P(SysInfoUtilOsName, NameBuildAndBitness) {
    const OsNameCase& c = GetParam();
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/etc/os-release", c.osRelease));
    EXPECT_EQ(SysInfoUtil::getOsName(), QString(c.expectedStart) + " (build " + kernelVersion() + ")" + bitness());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysInfoUtilOsName,
    ::testing::Values(
        OsNameCase{"PrettyName", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                   "Debian GNU/Linux 12 (bookworm)"},
        OsNameCase{"NameAndVersion", "NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Fedora 39 (Workstation)"},
        OsNameCase{"NameOnly", "NAME=Arch\n", "Arch"}, OsNameCase{"NothingUseful", "ID=x\n", "Linux"}),
    [](const ::testing::TestParamInfo<OsNameCase>& info) { return std::string(info.param.name); });

TEST(SysInfoUtil, VersionPlatformAndSystemType) {
    EXPECT_EQ(SysInfoUtil::getOsVersion(), kernelVersion());
    EXPECT_EQ(SysInfoUtil::getPlatform(), "Win");
    const QString type = SysInfoUtil::getSystemType();
    EXPECT_TRUE(type == "32-bit" || type == "64-bit" || type == "Unknown processor");
    if (bitness() == ", 64-bit") {
        EXPECT_EQ(type, "64-bit");
    }
}

TEST(SysInfoUtil, MachineAndUserDescriptions) {
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/proc/cpuinfo", "model name\t: Test CPU 3000\n"));
    EXPECT_EQ(SysInfoUtil::getProcessorFamily(), "Test CPU 3000");
    // Has to come before machine-info is written below, since it checks the answer without a
    // pretty host name.
    EXPECT_TRUE(SysInfoUtil::getComputerDescription().isEmpty());
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/etc/machine-info", "PRETTY_HOSTNAME='Build box'\n"));
    EXPECT_EQ(SysInfoUtil::getComputerDescription(), "Build box");

    char host[256] = {};
    // The zeroed buffer and the size less one keep the name terminated even when it is cut.
    gethostname(host, sizeof(host) - 1);
    const QString shortHost = QString::fromLocal8Bit(host).section('.', 0, 0);
    EXPECT_TRUE(SysInfoUtil::getComputerName().startsWith(shortHost, Qt::CaseInsensitive));
    EXPECT_TRUE(SysInfoUtil::getUserName().startsWith(shortHost + "\\"));
    EXPECT_FALSE(SysInfoUtil::getUserName().endsWith("\\"));

    // LC_ALL outranks LANG and the other LC_ variables, so the machine's own locale cannot affect
    // the result.
    qputenv("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(SysInfoUtil::getUserLocaleName(), "ja-JP");
}

}  // namespace
