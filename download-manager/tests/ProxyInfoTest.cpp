// Proxy discovery and credentials against a proxy on 127.0.0.1 that demands
// Basic authentication: the caller's prompt is asked, a refused password is
// asked again a bounded number of times, credentials that worked are stored
// protected (never in clear on disk) and used by the next call without a
// prompt; silent requests and cancelled prompts end with their statuses.
#include "ProxyCredentialStore.h"
#include "ProxyInfo.h"
#include "ProxyManager.h"
#include "ProxyTrace.h"
#include "RangeHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Prompt {
    std::vector<std::pair<std::string, std::string>> answers;  // given in order, then cancel
    int asked = 0;
    std::string proxy;

    static int call(void* context, const char* proxy, int, char* user, size_t uc, char* password, size_t pc) {
        auto* self = static_cast<Prompt*>(context);
        self->proxy = proxy;
        if (self->asked >= static_cast<int>(self->answers.size())) {
            ++self->asked;
            return 1;
        }
        const auto& a = self->answers[static_cast<size_t>(self->asked++)];
        std::snprintf(user, uc, "%s", a.first.c_str());
        std::snprintf(password, pc, "%s", a.second.c_str());
        return 0;
    }
};

class ProxyInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
        proxy.requireProxyAuth("alice", "s3cret-pass");
        proxy.serve(target, std::vector<uint8_t>(100, 'x'));
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        QFile::remove(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1")));
    }
    void TearDown() override {
        unsetenv("http_proxy");
        mlvnSetCredentialPrompt(nullptr, nullptr);
    }

    int ask(mlvnProxyResult& result, unsigned char silent = 0) {
        mlvnProxyRequest request;
        request.url = target.c_str();
        request.silent = silent;
        return mlvnGetProxyInfo(&request, &result);
    }

    RangeHttpServer proxy;
    const std::string target = "http://proxied.example/pkg.exe";
};

}  // namespace

TEST_F(ProxyInfoTest, WrongPasswordIsAskedAgainThenStoredProtectedAndReused) {
    Prompt prompt;
    prompt.answers = {{"alice", "wrong"}, {"alice", "s3cret-pass"}};
    mlvnSetCredentialPrompt(&Prompt::call, &prompt);
    mlvnProxyResult result;
    ASSERT_EQ(ask(result), PMStatus::success);
    EXPECT_EQ(prompt.asked, 2);
    EXPECT_EQ(prompt.proxy, "127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_STREQ(result.server, "127.0.0.1");
    EXPECT_EQ(std::string(result.serverPort), std::to_string(proxy.port()));
    EXPECT_STREQ(result.user, "alice");
    EXPECT_STREQ(result.password, "s3cret-pass");
    EXPECT_EQ(result.authScheme, 1u);
    mlvnProxyDeallocate(&result);
    EXPECT_EQ(result.server, nullptr);

    QFile stored(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    EXPECT_FALSE(bytes.contains("s3cret-pass"));
    EXPECT_FALSE(bytes.contains("alice"));
    EXPECT_EQ(stored.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // The next call takes the stored credentials: no prompt.
    Prompt none;
    mlvnSetCredentialPrompt(&Prompt::call, &none);
    ASSERT_EQ(ask(result), PMStatus::success);
    EXPECT_EQ(none.asked, 0);
    EXPECT_STREQ(result.password, "s3cret-pass");
    mlvnProxyDeallocate(&result);
}

TEST_F(ProxyInfoTest, RefusedPasswordsEndAfterABoundedNumberOfPrompts) {
    Prompt prompt;
    prompt.answers.assign(10, {"alice", "wrong"});
    mlvnSetCredentialPrompt(&Prompt::call, &prompt);
    mlvnProxyResult result;
    EXPECT_EQ(ask(result), PMStatus::cancelled);
    EXPECT_EQ(prompt.asked, ProxyManager::kMaxPrompts);
    EXPECT_FALSE(QFile::exists(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1"))));
    mlvnProxyDeallocate(&result);
}

TEST_F(ProxyInfoTest, SilentAndCancelledAndInvalidRequests) {
    mlvnProxyResult result;
    EXPECT_EQ(ask(result, 1), PMStatus::silentMode);
    EXPECT_STREQ(result.server, "127.0.0.1");
    EXPECT_EQ(result.authScheme, 1u);
    mlvnProxyDeallocate(&result);

    Prompt cancel;
    mlvnSetCredentialPrompt(&Prompt::call, &cancel);
    EXPECT_EQ(ask(result), PMStatus::cancelled);
    EXPECT_EQ(cancel.asked, 1);
    mlvnProxyDeallocate(&result);

    mlvnProxyRequest empty;
    EXPECT_EQ(mlvnGetProxyInfo(&empty, &result), PMStatus::invalidInput);
    EXPECT_EQ(mlvnGetProxyInfo(nullptr, &result), PMStatus::invalidInput);
    unsetenv("http_proxy");
    EXPECT_EQ(ask(result), PMStatus::noProxy);
}

TEST(ProxyEntryTest, SplitsHostAndPort) {
    struct Case {
        const char* entry;
        const char* host;
        const char* port;
    } cases[] = {{"a:8080", "a", "8080"}, {"a", "a", "80"}, {"[::1]:8080", "[::1]", "8080"}, {"[::1]", "[::1]", "80"}};
    for (const Case& c : cases) {
        QString host, port;
        ProxyManager::splitEntry(QString::fromLatin1(c.entry), 80, host, port);
        EXPECT_EQ(host.toStdString(), c.host) << c.entry;
        EXPECT_EQ(port.toStdString(), c.port) << c.entry;
    }
}

TEST(ProxyTraceTest, EnvironmentSwitchesAndTraceLines) {
    struct Case {
        const char* value;  // null: unset
        bool fallback, expected;
    };
    const Case cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"", true, true},        {"TRUE", false, true},
        {"true", false, true}, {"TrUe", false, true},   {"FALSE", true, false}, {"false", true, false},
        {"yes", false, false}, {"1", true, true},       {"0", true, true},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("FETCHOR_TEST_FLAG", c.value, 1);
        else unsetenv("FETCHOR_TEST_FLAG");
        EXPECT_EQ(ProxyTrace::readEnvFlag("FETCHOR_TEST_FLAG", c.fallback), c.expected) << (c.value ? c.value : "(unset)");
    }
    setenv("FETCHOR_TEST_FLAG", std::string(1025, 'x').c_str(), 1);
    EXPECT_TRUE(ProxyTrace::readEnvFlag("FETCHOR_TEST_FLAG", true));
    unsetenv("FETCHOR_TEST_FLAG");
    EXPECT_EQ(ProxyTrace::line(1, "Proxy server list:p:8080"), "Melverin   MlvnProxyManager   [DEBUG]   Proxy server list:p:8080\n");
    EXPECT_EQ(ProxyTrace::line(9, "x"), "Melverin   MlvnProxyManager   [INFO]   x\n");
    EXPECT_EQ(ProxyTrace::line(3, std::string(2000, 'm')).size(), std::string("Melverin   MlvnProxyManager   [ERROR]   \n").size() + 1024);
}
