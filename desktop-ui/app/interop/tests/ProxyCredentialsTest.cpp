// The credential handler: the stored proxy credentials once a process and
// only to the proxy the settings name, the user's answers (at most three
// asks), what is stored back, and servers that ask getting only the user's
// answer.
#include "CSettingsBridge.h"
#include "CSkerrowSettings.h"
#include "MvSkerrowAuthCredentialsEventHandler.h"
#include "ProxyCredentialDialog.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Args = Melverin::BrowserComponents::AuthCredentialsEventHandler::AuthCredentialsArgs;

class ProxyCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSkerrowSettings::initialize();
        for (auto [key, value] : {std::pair{L"Proxy/ProxyType", L"3"}, {L"Proxy/ProxyHostname", L"proxy.example"},
                                  {L"Proxy/ProxyPortnumber", L"3128"}, {L"Proxy/ProxyUsername", L"stored"},
                                  {L"Proxy/ProxyPassword", L"storedpw"}})
            ASSERT_TRUE(CSettingsBridge::setValue(key, value));
        ProxyCredentialDialog::answerer() = [this](const QString& host, const QString& realm, QString& user,
                                                   QString& password) {
            asked.push_back(host + QLatin1Char('|') + realm);
            if (answers.empty())
                return false;
            const auto [u, p] = answers.front();
            answers.pop_front();
            user = u;
            password = p;
            return true;
        };
    }
    void TearDown() override {
        ProxyCredentialDialog::answerer() = nullptr;
        CSkerrowSettings::uninitialize();
    }
    static std::wstring value(const wchar_t* key) {
        std::wstring v;
        CSettingsBridge::getValue(key, v);
        return v;
    }

    MvSkerrowAuthCredentialsEventHandler handler;
    QStringList asked;
    std::deque<std::pair<QString, QString>> answers;
};

TEST_F(ProxyCredentialsTest, TheStoredCredentialsGoOnceAndOnlyToTheConfiguredProxy) {
    // Another proxy asks first: it never gets the stored credentials.
    answers = {{QStringLiteral("other"), QStringLiteral("otherpw")}};
    auto r = handler.handle(Args{"evil.example", "Squid", 0, true, true});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.username, "other");
    EXPECT_EQ(asked, QStringList{QStringLiteral("evil.example|Squid")});
    // ... and does not become the proxy, nor change its credentials.
    EXPECT_EQ(value(L"Proxy/ProxyHostname"), L"proxy.example");
    EXPECT_EQ(value(L"Proxy/ProxyUsername"), L"stored");

    // The configured proxy gets them without a dialog, the first time.
    r = handler.handle(Args{"proxy.example", "Squid", 0, true, true});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.username, "stored");
    EXPECT_EQ(r.password, "storedpw");
    EXPECT_EQ(asked.size(), 1);
    // The second time the user is asked, and the new credentials are kept
    // for that proxy.
    answers = {{QStringLiteral("alice"), QStringLiteral("secret")}};
    r = handler.handle(Args{"PROXY.example", "Squid", 0, true, true});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.username, "alice");
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(value(L"Proxy/ProxyHostname"), L"proxy.example");
    EXPECT_EQ(value(L"Proxy/ProxyPortnumber"), L"3128");
    EXPECT_EQ(value(L"Proxy/ProxyUsername"), L"alice");
    EXPECT_EQ(value(L"Proxy/ProxyPassword"), L"secret");
    EXPECT_EQ(value(L"Proxy/ProxyType"), L"3");
}

TEST_F(ProxyCredentialsTest, AServerGetsOnlyWhatTheUserEntersForIt) {
    answers = {{QStringLiteral("bob"), QStringLiteral("pw")}};
    const auto r = handler.handle(Args{"proxy.example", "site", 443, false, true});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.username, "bob");
    EXPECT_EQ(asked, QStringList{QStringLiteral("proxy.example|site")});
    EXPECT_EQ(value(L"Proxy/ProxyUsername"), L"stored");
}

TEST_F(ProxyCredentialsTest, ThreeIncompleteAnswersOrACancelFail) {
    CSettingsBridge::setValue(L"Proxy/ProxyPassword", L"");
    answers = {{QStringLiteral("a"), QString()}, {QString(), QStringLiteral("b")}, {QStringLiteral("c"), QString()},
               {QStringLiteral("never"), QStringLiteral("asked")}};
    auto r = handler.handle(Args{"proxy.example", "Squid", 0, true, true});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.username, "");
    EXPECT_EQ(asked.size(), 3);
    answers.clear();
    r = handler.handle(Args{"proxy.example", "Squid", 0, true, true});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(asked.size(), 4);
}

}  // namespace
