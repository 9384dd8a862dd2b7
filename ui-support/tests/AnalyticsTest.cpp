// Analytics queries over the analytics-library and installed-product
// registry stand-ins.
#include "CMvUiRegistryAccess.h"
#include "CSkerrowAnalytics.h"
#include "TestEnv.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"
#include "zel2.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

namespace {

void writeTallyxConfig(const QString& userId) {
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/Zel/zelconfig.xml",
                       ("<TallyxConfig><UserId>" + userId + "</UserId></TallyxConfig>").toUtf8());
}

}  // namespace

TEST(SkerrowAnalytics, UserIdIsReorderedAtItsFirstAndLastUnderscore) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"A_B_C", L"B&C&A"}, {L"X", L"X&X&X"}, {L"X_Y", L"Y&Y&X"}, {L"a_b_c_d", L"b_c&d&a"}, {L"_x_", L"x&&"}};
    for (const auto& c : cases) EXPECT_EQ(CSkerrowAnalytics::reorderUserId(c.first), c.second) << c.first;
}

TEST(SkerrowAnalytics, UserIdIsReadOnceFromTheLibrary) {
    writeTallyxConfig("dev_1234_user");
    std::wstring id;
    EXPECT_TRUE(CSkerrowAnalytics::instance()->getTallyxUserId(id));
    EXPECT_EQ(id, L"1234&user&dev");
    const QByteArray record = TestEnv::readFile(KnownFolders::commonAppData() + "/Melverin/Zel/TallyxRecord.jsonl");
    EXPECT_TRUE(record.contains("\"call\":\"Initialize\"") && record.contains("COMMON.STARTUP"));
    EXPECT_TRUE(record.contains("\"call\":\"Uninitialize\"") && record.contains("COMMON.SHUTDOWN"));
    // Cached: another configuration changes nothing until uninitialize.
    writeTallyxConfig("other_1_2");
    EXPECT_TRUE(CSkerrowAnalytics::instance()->getTallyxUserId(id));
    EXPECT_EQ(id, L"1234&user&dev");
    CSkerrowAnalytics::uninitialize();
    CSkerrowAnalytics::instance()->getTallyxUserId(id);
    EXPECT_EQ(id, L"1&2&other");
    CSkerrowAnalytics::uninitialize();
}

TEST(SkerrowAnalytics, SystemNames) {
    EXPECT_EQ(CSkerrowAnalytics::windowsVersionName(10, 0), L"Windows 10");
    EXPECT_EQ(CSkerrowAnalytics::windowsVersionName(6, 1), L"Windows 7");
    EXPECT_EQ(CSkerrowAnalytics::windowsVersionName(6, 4), L"Unrecognized Operation System");
    TestEnv::writeFile(TestEnv::root() + "/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    std::wstring name;
    CSkerrowAnalytics::instance()->getOSVersion(name);
    EXPECT_EQ(name, L"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(CSkerrowAnalytics::instance()->isUserAdmin(), geteuid() == 0);
    CSkerrowAnalytics::uninitialize();
}

TEST(SkerrowAnalytics, InstalledProductsFromTheRegistry) {
    ASSERT_TRUE(TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json", R"({
      "unitTypes": {"5": "Application", "6": "Component", "7": "Language Pack"},
      "products": [
        {"identifier": "P1", "productName": "Trellis", "productCode": "{1}", "prodLineCode": "TRL", "release": "2025", "unitType": 5},
        {"identifier": "P2", "productName": "Trellis", "productCode": "{1}", "prodLineCode": "TRL", "release": "2025", "unitType": 5, "wow6432": true},
        {"identifier": "P3", "productName": "Helper", "productCode": "{3}", "prodLineCode": "HLP", "release": "1", "unitTypeText": "com - component"},
        {"identifier": "P4", "productName": "Pack", "productCode": "{4}", "prodLineCode": "PCK", "release": "1", "unitType": 7},
        {"identifier": "P5", "productName": "NoLine", "productCode": "{5}", "prodLineCode": "", "release": "1", "unitType": 5}
      ]})"));
    ASSERT_EQ(PublishInstalledToRegistry(), 0);
    // A value of another type is no text.
    Registry(Registry::Hive::LocalMachine, Registry::View::Bits64).writeDWord("SOFTWARE\\Melverin\\Zel2\\P3", "RELEASE", 7);
    std::list<ZEL2DATA> list{{L"stale", L"", L"", L""}};
    CSkerrowAnalytics::instance()->getInstalledProductsZel2Data(list);
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ(it->productName, L"Trellis");
    EXPECT_EQ(it->productLine, L"TRL");
    EXPECT_EQ((++it)->productName, L"Helper");
    EXPECT_EQ(it->release, L"");
    EXPECT_EQ((++it)->productCode, L"{1}");  // the same product under the 32-bit key
    CSkerrowAnalytics::uninitialize();
}

TEST(SkerrowAnalytics, NoRegistryGivesAnEmptyList) {
    std::list<ZEL2DATA> list{{L"stale", L"", L"", L""}};
    CSkerrowAnalytics::instance()->getInstalledProductsZel2Data(list);
    EXPECT_TRUE(list.empty());
    CSkerrowAnalytics::uninitialize();
}

TEST(MvUiRegistryAccess, MachineKeyFallsBackToTheUsersAndReadsOnlyText) {
    Registry user(Registry::Hive::CurrentUser, Registry::View::Bits64);
    ASSERT_EQ(user.writeString("Software\\Melverin\\Probe\\Child", "Name", "value"), Registry::Status::Ok);
    ASSERT_EQ(user.writeDWord("Software\\Melverin\\Probe", "Number", 5), Registry::Status::Ok);
    ASSERT_EQ(user.writeString("Software\\Melverin\\Probe", "Text", "hello"), Registry::Status::Ok);
    CMvUiRegistryAccess access(Registry::Hive::LocalMachine, L"Software\\Melverin\\Probe");
    ASSERT_TRUE(access.isOpen());
    std::wstring name;
    EXPECT_TRUE(access.enumKey(0, name));
    EXPECT_EQ(name, L"Child");
    EXPECT_FALSE(access.enumKey(1, name));
    EXPECT_EQ(access.getStringValue(L"Text"), L"hello");
    EXPECT_EQ(access.getStringValue(L"Number"), L"");
    EXPECT_FALSE(access.open(Registry::Hive::LocalMachine, L"Software\\Melverin\\Missing"));
    EXPECT_FALSE(access.isOpen());
    EXPECT_EQ(access.getStringValue(L"Text"), L"");
}
