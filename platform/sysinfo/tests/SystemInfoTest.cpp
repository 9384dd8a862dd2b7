#include "sysinfo/SystemInfo.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <unistd.h>

namespace {

TEST(SystemInfo, ReadsOsReleaseBelowTheRootFirst) {
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/etc/os-release",
                                   "# comment\n"
                                   "NAME=\"Debian GNU/Linux\"\n"
                                   "VERSION_ID='12'\n"
                                   "PRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12 (bookworm)\"\n"
                                   "\n"
                                   "ID=debian\n"
                                   "broken line without equals\n"));
    EXPECT_EQ(SystemInfo::osReleasePath(), TestEnv::root() + "/etc/os-release");
    const QMap<QString, QString> fields = SystemInfo::osRelease();
    EXPECT_EQ(fields.value("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(fields.value("VERSION_ID"), "12");
    EXPECT_EQ(fields.value("PRETTY_NAME"), "Debian \"GNU\"/Linux 12 (bookworm)");
    EXPECT_EQ(fields.value("ID"), "debian");
    EXPECT_EQ(fields.size(), 4);
}

TEST(SystemInfo, FallsBackToTheRealOsRelease) {
    const QString path = SystemInfo::osReleasePath();
    if (QFileInfo::exists("/etc/os-release"))
        EXPECT_EQ(path, "/etc/os-release");
    else if (QFileInfo::exists("/usr/lib/os-release"))
        EXPECT_EQ(path, "/usr/lib/os-release");
    else
        EXPECT_TRUE(path.isEmpty());
}

TEST(SystemInfo, KernelVersionIsThreeNumbers) {
    EXPECT_EQ(SystemInfo::kernelName(), "Linux");
    EXPECT_FALSE(SystemInfo::kernelRelease().isEmpty());
    EXPECT_TRUE(SystemInfo::kernelRelease().startsWith(SystemInfo::kernelVersion().section('.', 0, 1)));
    EXPECT_EQ(SystemInfo::kernelVersion().split('.').size(), 3);
}

TEST(SystemInfo, MapsMachineNamesToArchitectures) {
    using A = SystemInfo::Architecture;
    EXPECT_EQ(SystemInfo::architectureOf("x86_64"), A::X64);
    EXPECT_EQ(SystemInfo::architectureOf("i686"), A::X86);
    EXPECT_EQ(SystemInfo::architectureOf("i386"), A::X86);
    EXPECT_EQ(SystemInfo::architectureOf("ia64"), A::IA64);
    EXPECT_EQ(SystemInfo::architectureOf("aarch64"), A::Arm64);
    EXPECT_EQ(SystemInfo::architectureOf("armv7l"), A::Arm);
    EXPECT_EQ(SystemInfo::architectureOf("riscv64"), A::Unknown);
    EXPECT_EQ(SystemInfo::architectureOf(""), A::Unknown);
    EXPECT_EQ(SystemInfo::architecture(), SystemInfo::architectureOf(SystemInfo::machine()));
}

TEST(SystemInfo, ProcessorComesFromCpuinfo) {
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/proc/cpuinfo",
                                   "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                   "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n\n"
                                   "processor\t: 1\nmodel name\t: Other\n"));
    EXPECT_EQ(SystemInfo::processorDescription(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/proc/cpuinfo",
                                   "processor\t: 0\nBogoMIPS\t: 50.00\nProcessor\t: ARMv7 rev 4 (v7l)\n"));
    EXPECT_EQ(SystemInfo::processorDescription(), "ARMv7 rev 4 (v7l)");
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/proc/cpuinfo", "processor\t: 0\n"));
    EXPECT_TRUE(SystemInfo::processorDescription().isEmpty());
}

TEST(SystemInfo, HostNames) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const QString shortName = QString::fromLocal8Bit(host).section('.', 0, 0);
    EXPECT_EQ(SystemInfo::shortHostName(), shortName);
    EXPECT_TRUE(SystemInfo::fullyQualifiedHostName().startsWith(shortName, Qt::CaseInsensitive));
}

TEST(SystemInfo, ComputerDescriptionFromMachineInfo) {
    EXPECT_TRUE(SystemInfo::computerDescription().isEmpty());
    ASSERT_TRUE(
        TestEnv::writeFile(TestEnv::root() + "/etc/machine-info", "CHASSIS=desktop\nPRETTY_HOSTNAME=\"Lab PC 3\"\n"));
    EXPECT_EQ(SystemInfo::computerDescription(), "Lab PC 3");
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/etc/machine-info", "CHASSIS=desktop\n"));
    EXPECT_TRUE(SystemInfo::computerDescription().isEmpty());
}

struct LocaleCase {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class SystemInfoLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(SystemInfoLocale, TakesTheFirstSetVariable) {
    const LocaleCase& c = GetParam();
    const auto set = [](const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    EXPECT_EQ(SystemInfo::userLocaleName(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemInfoLocale,
                         ::testing::Values(LocaleCase{"LangOnly", nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
                                           LocaleCase{"LcAllWins", "fr_FR.UTF-8", "it_IT", "de_DE", "fr-FR"},
                                           LocaleCase{"EmptyLcAllSkipped", "", "ja_JP.eucJP", "de_DE", "ja-JP"},
                                           LocaleCase{"Modifier", nullptr, nullptr, "pt_BR.UTF-8@euro", "pt-BR"},
                                           LocaleCase{"LanguageOnly", nullptr, nullptr, "de", "de"},
                                           LocaleCase{"CLocale", "C.UTF-8", nullptr, nullptr, "en-US"},
                                           LocaleCase{"Posix", nullptr, nullptr, "POSIX", "en-US"},
                                           LocaleCase{"Unset", nullptr, nullptr, nullptr, "en-US"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace
