#include "MvQuillarySvcUtil.h"

#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

struct SvcUtilProxyListCase {
    const char* name;
    const char* url;
    const char* list;
    bool found;
    const char* host;
    int port;
};
void PrintTo(const SvcUtilProxyListCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilParseProxyList : public ::testing::TestWithParam<SvcUtilProxyListCase> {};

}  // namespace

TEST_P(SvcUtilParseProxyList, TakesTheFirstUsableEntry) {
    const SvcUtilProxyListCase& c = GetParam();
    QString host = "unchanged";
    int port = -7;
    EXPECT_EQ(MvQuillarySvcUtil::parseProxyList(c.url, c.list, host, port), c.found);
    if (c.found) {
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilParseProxyList,
    ::testing::Values(
        SvcUtilProxyListCase{"PlainEntry", "https://u.example/", "proxy.example:8080", true, "proxy.example", 8080},
        SvcUtilProxyListCase{"SchemeEntriesByContainment", "https://u.example/", "ftp=a:21;http=b:80", true, "b", 80},
        SvcUtilProxyListCase{"SchemeWithoutPortSkipped", "https://u.example/", "http=b;c:3128", true, "c", 3128},
        SvcUtilProxyListCase{"SchemeCaseIgnored", "HTTP://u.example/", "Http=h:1", true, "h", 1},
        SvcUtilProxyListCase{"FirstUsableWins", "http://u.example/", "bad;x:1;y:2", true, "x", 1},
        SvcUtilProxyListCase{"PortNotANumberIsZero", "http://u.example/", "p.example:eighty", true, "p.example", 0},
        SvcUtilProxyListCase{"NegativePortIsZero", "http://u.example/", "[2]:-04", true, "2", 0},
        SvcUtilProxyListCase{"PortAboveRangeIsZero", "http://u.example/", "p.example:70000", true, "p.example", 0},
        SvcUtilProxyListCase{"NoMatchingScheme", "https://u.example/", "ftp=a:21;socks=s:1080", false, "", 0},
        SvcUtilProxyListCase{"TooManyParts", "http://u.example/", "a:b:c", false, "", 0},
        SvcUtilProxyListCase{"Empty", "http://u.example/", "", false, "", 0},
        SvcUtilProxyListCase{"BracketedIPv6", "http://u.example/", "[fd00::1]:3128", true, "fd00::1", 3128},
        SvcUtilProxyListCase{"BracketedIPv6AfterScheme", "https://u.example/", "ftp=a:21;https=[::1]:8443", true, "::1", 8443},
        SvcUtilProxyListCase{"BracketedWithoutPortSkipped", "http://u.example/", "[fd00::1];[fd00::2]:80", true, "fd00::2", 80},
        SvcUtilProxyListCase{"UnclosedBracketSkipped", "http://u.example/", "[fd00::1:80", false, "", 0},
        SvcUtilProxyListCase{"EmptyBracketsSkipped", "http://u.example/", "[]:80", false, "", 0},
        SvcUtilProxyListCase{"BareIPv6Ambiguous", "http://u.example/", "fd00::1:80", false, "", 0}),
    [](const ::testing::TestParamInfo<SvcUtilProxyListCase>& info) { return std::string(info.param.name); });

namespace {

struct SvcUtilClientIdCase {
    const char* name;
    const char* clientId;
    const char* appId;
    const char* userId;
    const char* nativeName;
};
void PrintTo(const SvcUtilClientIdCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilClientIdHelpers : public ::testing::TestWithParam<SvcUtilClientIdCase> {};

}  // namespace

TEST_P(SvcUtilClientIdHelpers, SplitTheUserOffTheClientId) {
    const SvcUtilClientIdCase& c = GetParam();
    EXPECT_EQ(MvQuillarySvcUtil::getUserIdFromClientId(c.clientId), c.userId);
    EXPECT_EQ(MvQuillarySvcUtil::getAppIdFromClientId(c.clientId), c.appId);
    QString appId = "stale", userId = "stale";
    EXPECT_EQ(MvQuillarySvcUtil::splitClientId(c.clientId, appId, userId), QString(c.clientId).contains(':'));
    EXPECT_EQ(appId, c.appId);
    EXPECT_EQ(userId, c.userId);
    EXPECT_EQ(MvQuillarySvcUtil::getNativeUserName(c.clientId), c.nativeName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilClientIdHelpers,
    ::testing::Values(SvcUtilClientIdCase{"Usual", "SKERROW:CORP-jdoe", "SKERROW", "CORP-jdoe", "CORP\\jdoe"},
                      SvcUtilClientIdCase{"NoColon", "SKERROW", "SKERROW", "", ""},
                      SvcUtilClientIdCase{"OnlyFirstDashReplaced", "APP:CORP-jean-luc", "APP", "CORP-jean-luc", "CORP\\jean-luc"},
                      SvcUtilClientIdCase{"EverythingAfterFirstColon", "APP:CORP-jdoe:2", "APP", "CORP-jdoe:2", "CORP\\jdoe:2"},
                      SvcUtilClientIdCase{"NoDash", "APP:jdoe", "APP", "jdoe", "jdoe"},
                      SvcUtilClientIdCase{"EmptyUser", "APP:", "APP", "", ""}),
    [](const ::testing::TestParamInfo<SvcUtilClientIdCase>& info) { return std::string(info.param.name); });

namespace {

struct SvcUtilValueCase {
    const char* name;
    QVariant value;  // invalid: key absent
    const char* expected;
    const char* lowerCase;
    bool equal;
};
void PrintTo(const SvcUtilValueCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilMapValues : public ::testing::TestWithParam<SvcUtilValueCase> {};

}  // namespace

TEST_P(SvcUtilMapValues, CompareWithoutRegardToCase) {
    const SvcUtilValueCase& c = GetParam();
    QVariantMap map{{"Other", "x"}};
    if (c.value.isValid()) map.insert("Action", c.value);
    EXPECT_EQ(MvQuillarySvcUtil::getLowerCaseValue(map, "Action"), c.lowerCase);
    EXPECT_EQ(MvQuillarySvcUtil::isValueEqual(map, "Action", c.expected), c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilMapValues,
    ::testing::Values(SvcUtilValueCase{"MixedCase", "Install", "INSTALL", "install", true},
                      SvcUtilValueCase{"Differs", "Uninstall", "install", "uninstall", false},
                      SvcUtilValueCase{"Number", 14, "14", "14", true},
                      SvcUtilValueCase{"Bool", true, "TRUE", "true", true},
                      SvcUtilValueCase{"Absent", QVariant(), "install", "", false},
                      SvcUtilValueCase{"AbsentEqualsEmpty", QVariant(), "", "", true}),
    [](const ::testing::TestParamInfo<SvcUtilValueCase>& info) { return std::string(info.param.name); });

TEST(SvcUtilFormatJsonTest, ReserialisesCompactlyAndRejectsWhatIsNotJson) {
    const QByteArray in = "{ \"b\" : [1, 2.5, \"x y\"],\n  \"a\" : {\"n\" : null, \"t\" : true} }";
    const QByteArray out = MvQuillarySvcUtil::formatJson(in);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(out), QJsonDocument::fromJson(in));  // the same document
    EXPECT_FALSE(out.contains('\n'));
    EXPECT_EQ(MvQuillarySvcUtil::formatJson(out), out);  // stable
    EXPECT_TRUE(MvQuillarySvcUtil::formatJson("not json").isEmpty());
    EXPECT_TRUE(MvQuillarySvcUtil::formatJson("{\"a\":").isEmpty());
    EXPECT_TRUE(MvQuillarySvcUtil::formatJson("").isEmpty());
}

TEST(SvcUtilLocalizedDateTimeTest, UsesTheLocalesFormatsWithShortNames) {
    const QString text = MvQuillarySvcUtil::getLocalizedDateTime("en_US");
    const QRegularExpression us(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{1,2}, \d{4} \d{1,2}:\d{2}\s(AM|PM)$)",
        QRegularExpression::UseUnicodePropertiesOption);
    EXPECT_TRUE(us.match(text).hasMatch()) << text.toStdString();
    const QString german = MvQuillarySvcUtil::getLocalizedDateTime("de_DE");
    EXPECT_TRUE(QRegularExpression(R"(^(Mo|Di|Mi|Do|Fr|Sa|So)\.?, \d{1,2}\. \S+ \d{4} \d{2}:\d{2}$)")
                    .match(german)
                    .hasMatch())
        << german.toStdString();
}

TEST(SvcUtilDataPathTest, IsTheSdsFolderUnderCommonAppData) {
    const QString path = MvQuillarySvcUtil::getDataPath();
    EXPECT_EQ(path, KnownFolders::commonAppData() + "/Melverin/SDS/");
    EXPECT_TRUE(path.startsWith(TestEnv::root()));
    EXPECT_FALSE(QDir(path).exists());  // not created here
}

// Host names compare without regard to case, login names exactly.
TEST(SvcUtilSameUserIdTest, ComparesTheDomainIgnoringCaseAndTheLoginNameExactly) {
    using MvQuillarySvcUtil::sameClientId;
    using MvQuillarySvcUtil::sameUserId;
    EXPECT_TRUE(sameUserId("HOST-nobody", "HOST-nobody"));
    EXPECT_TRUE(sameUserId("HOST-nobody", "host-nobody"));
    EXPECT_FALSE(sameUserId("HOST-nobody", "HOST-NoBody"));
    EXPECT_FALSE(sameUserId("HOST-nobody", "HOST-nobody2"));
    EXPECT_FALSE(sameUserId("HOST-nobody", "OTHER-nobody"));
    EXPECT_FALSE(sameUserId("nobody", "NOBODY"));
    EXPECT_FALSE(sameUserId("nobody", "HOST-nobody"));
    EXPECT_TRUE(sameClientId("APP:HOST-nobody", "app:host-nobody"));
    EXPECT_FALSE(sameClientId("APP:HOST-nobody", "APP:HOST-NoBody"));
    EXPECT_FALSE(sameClientId("APP", "APP:"));
}
