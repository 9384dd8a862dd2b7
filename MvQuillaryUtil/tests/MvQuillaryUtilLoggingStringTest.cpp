#include "MvQuillaryUtil.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

struct LoggingCase {
    const char* name;
    QVariantMap message;
    int mode;
    QVariantMap logged;
};
void PrintTo(const LoggingCase& c, std::ostream* os) { *os << c.name; }

class MvQuillaryUtilToLoggingString : public ::testing::TestWithParam<LoggingCase> {};

TEST_P(MvQuillaryUtilToLoggingString, RemovesCredentials) {
    const QString text = MvQuillaryUtil::toLoggingString(GetParam().message, GetParam().mode);
    QVariantMap logged;
    ASSERT_TRUE(MvQuillaryUtil::JsonToQVariantMap(text, logged)) << text.toStdString();
    EXPECT_EQ(logged, GetParam().logged) << text.toStdString();
    if (GetParam().mode == 1) {
        EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    }
}

const QVariantMap proxyData{{"_PROXYUSERNAME", "jdoe"}, {"_PROXYPASSWORD", "s3cret"}, {"_PROXYTYPE", 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, MvQuillaryUtilToLoggingString,
    ::testing::Values(
        LoggingCase{"SettingChangeKeepsOnlyProxyType",
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_DATA", proxyData}},
                    1,
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_DATA", QVariantMap{{"_PROXYTYPE", 1}}}}},
        LoggingCase{"TopLevelCredentials",
                    {{"UserAction", 1}, {"_PROXYUSERNAME", "jdoe"}, {"_PROXYPASSWORD", "s3cret"}, {"_PROXYPORT", 8080}},
                    1,
                    {{"UserAction", 1}, {"_PROXYPORT", 8080}}},
        LoggingCase{"SettingsKeyPasswordOnly",
                    {{"Proxy/ProxyPassword", "s3cret"}, {"Proxy/ProxyUsername", "jdoe"}, {"Proxy/User1.ProxyPassword", "s3cret"}},
                    1,
                    {{"Proxy/ProxyUsername", "jdoe"}}},
        LoggingCase{"UserNameWithoutPasswordIsKept",
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_PROXYUSERNAME", "a"}, {"_DATA", QVariantMap{{"_PROXYUSERNAME", "b"}}}},
                    1,
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_PROXYUSERNAME", "a"}, {"_DATA", QVariantMap{{"_PROXYUSERNAME", "b"}}}}},
        // Install records and replies carry the proxy in nested maps as well.
        LoggingCase{"NestedProxyInfo",
                    {{"_REQUEST", "INSTALLNEXT"},
                     {"_DATA", QVariantMap{{"PROXYINFO", proxyData}, {"List", QVariantList{proxyData}}}}},
                    1,
                    {{"_REQUEST", "INSTALLNEXT"},
                     {"_DATA", QVariantMap{{"PROXYINFO", QVariantMap{{"_PROXYTYPE", 1}}},
                                           {"List", QVariantList{QVariantMap{{"_PROXYTYPE", 1}}}}}}}},
        LoggingCase{"TokensAreMasked",
                    {{"_REQUEST", "REGISTER"}, {"_OAUTH1TOKEN", "s3cret"}, {"_TOKENEXPIRYDATE", 99},
                     {"_DATA", QVariantMap{{"CurrentToken", "s3cret"}, {"RefreshToken", "true"}}}},
                    1,
                    {{"_REQUEST", "REGISTER"}, {"_OAUTH1TOKEN", "***"}, {"_TOKENEXPIRYDATE", 99},
                     {"_DATA", QVariantMap{{"CurrentToken", "***"}, {"RefreshToken", "true"}}}}},
        LoggingCase{"OtherModeLeavesMessageAlone",
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_DATA", proxyData}},
                    0,
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_DATA", proxyData}}}),
    [](const ::testing::TestParamInfo<LoggingCase>& info) { return std::string(info.param.name); });

TEST(MvQuillaryUtilToLoggingString, UnserialisableMessageGivesEmptyText) {
    EXPECT_TRUE(MvQuillaryUtil::toLoggingString({{"n", std::numeric_limits<double>::quiet_NaN()}}, 1).isEmpty());
}

}  // namespace
