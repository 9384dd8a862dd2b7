/*
 * Runs the credential hiding of MvQuillaryUtil against tables of inputs and expected results. The
 * first table sends a map and a mode through toLoggingString, parses the text back with
 * JsonToQVariantMap and compares maps, so key order and spacing in the output don't matter. The
 * second gives raw text, some of it cut off or not JSON, to maskCredentialText and compares the
 * exact characters. A last test covers a message that can't be turned into JSON.
 */
#include "MvQuillaryUtil.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

// The name becomes part of the GoogleTest test name, so it must be unique in the table and hold
// just letters, digits and underscores.
struct LoggingCase {
    const char* name;
    QVariantMap message;
    int mode;
    // The map expected after the text is parsed again, not the text itself. An entry that was
    // removed is absent here, while a masked one stays with the value "***".
    QVariantMap logged;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LoggingCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const LoggingCase& c, std::ostream* os) { *os << c.name; }

class MvQuillaryUtilToLoggingString : public ::testing::TestWithParam<LoggingCase> {};

TEST_P(MvQuillaryUtilToLoggingString, RemovesCredentials) {
    const QString text = MvQuillaryUtil::toLoggingString(GetParam().message, GetParam().mode);
    QVariantMap logged;
    // Stops the case when the text doesn't parse, since comparing an unfilled map would only add a
    // misleading second failure.
    ASSERT_TRUE(MvQuillaryUtil::JsonToQVariantMap(text, logged)) << text.toStdString();
    EXPECT_EQ(logged, GetParam().logged) << text.toStdString();
    // Searches the raw text as well, so a secret is noticed wherever it ends up. This works
    // because the secret strings in the table use this same value; a new case should do so too.
    // The numeric db_passwd value is covered by the map comparison alone.
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
}

// With mode 1 just _PROXYTYPE survives from this map. With mode 0 all three keys stay and the
// password reads "***".
const QVariantMap proxyData{{"_PROXYUSERNAME", "jdoe"}, {"_PROXYPASSWORD", "s3cret"}, {"_PROXYTYPE", 1}};

// In mode 1 a _PROXYUSERNAME goes away together with a _PROXYPASSWORD in the same map; without one
// it stays, as "a" and "b" do. Proxy/ProxyUsername stays even though Proxy/ProxyPassword is
// removed. Other credentials keep their key and get "***": the number 12345 becomes that string,
// and the whole map under "Credentials" is replaced by it. An empty Token stays empty, and
// _TOKENEXPIRYDATE keeps 99 although its name contains TOKEN.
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
                     {"_DATA", QVariantMap{{"CurrentToken", "s3cret"}, {"RefreshToken", "true"}, {"Token", ""}}}},
                    1,
                    {{"_REQUEST", "REGISTER"}, {"_OAUTH1TOKEN", "***"}, {"_TOKENEXPIRYDATE", 99},
                     {"_DATA", QVariantMap{{"CurrentToken", "***"}, {"RefreshToken", "***"}, {"Token", ""}}}}},
        // Credentials are found by name at any depth, whatever the key is called exactly.
        LoggingCase{"CredentialNamesAtEveryDepth",
                    {{"_DATA", QVariantMap{{"Account", QVariantMap{{"Password", "s3cret"}, {"User", "bob"}}},
                                           {"List", QVariantList{QVariantMap{{"clientSecret", "s3cret"}}}},
                                           {"Credentials", QVariantMap{{"a", "s3cret"}}},
                                           {"respSignature", "s3cret"},
                                           {"db_passwd", 12345}}}},
                    1,
                    {{"_DATA", QVariantMap{{"Account", QVariantMap{{"Password", "***"}, {"User", "bob"}}},
                                           {"List", QVariantList{QVariantMap{{"clientSecret", "***"}}}},
                                           {"Credentials", "***"},
                                           {"respSignature", "***"},
                                           {"db_passwd", "***"}}}}},
        // Mode 0 keeps the proxy user name but still hides every credential value.
        LoggingCase{"OtherModeMasksButRemovesNothing",
                    {{"_REQUEST", "SETTINGCHANGE"}, {"_DATA", proxyData}},
                    0,
                    {{"_REQUEST", "SETTINGCHANGE"},
                     {"_DATA", QVariantMap{{"_PROXYUSERNAME", "jdoe"}, {"_PROXYPASSWORD", "***"}, {"_PROXYTYPE", 1}}}}}),
    [](const ::testing::TestParamInfo<LoggingCase>& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    const char* text;
    const char* masked;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class MvQuillaryUtilMaskCredentialText : public ::testing::TestWithParam<TextCase> {};

// The comparison is exact, so spaces and text around a masked value must come through unchanged.
TEST_P(MvQuillaryUtilMaskCredentialText, HidesCredentialValuesOfUnparsedText) {
    EXPECT_EQ(MvQuillaryUtil::maskCredentialText(QString::fromUtf8(GetParam().text)).toStdString(), GetParam().masked);
}

// In cut_off_value the unfinished "s3cr becomes "***" with a closing quote, but the missing brace
// is not added. A bare 12345 is replaced by a quoted "***", so the text remains valid JSON. In
// a\"b the escaped quote doesn't end the value; stopping there would leave b in the output. The
// word password in plain prose, without a quoted key, changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MvQuillaryUtilMaskCredentialText,
    ::testing::Values(
        TextCase{"string_value", R"({"_PROXYPASSWORD":"s3cret","a":"b"})", R"({"_PROXYPASSWORD":"***","a":"b"})"},
        TextCase{"cut_off_value", R"({"x":1, "Token" : "s3cr)", R"({"x":1, "Token" : "***")"},
        TextCase{"bare_value", R"({"pin":1,"secretNumber":12345})", R"({"pin":1,"secretNumber":"***"})"},
        TextCase{"escaped_quote_in_value", R"({"password":"a\"b","k":"v"})", R"({"password":"***","k":"v"})"},
        TextCase{"expiry_is_kept", R"({"_TOKENEXPIRYDATE":99})", R"({"_TOKENEXPIRYDATE":99})"},
        TextCase{"not_json", "garbage password s3cret", "garbage password s3cret"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// JSON has no number for NaN. The expected result is an empty text for the whole message, not a
// text with that one entry left out.
TEST(MvQuillaryUtilToLoggingString, UnserialisableMessageGivesEmptyText) {
    EXPECT_TRUE(MvQuillaryUtil::toLoggingString({{"n", std::numeric_limits<double>::quiet_NaN()}}, 1).isEmpty());
}

}  // namespace
