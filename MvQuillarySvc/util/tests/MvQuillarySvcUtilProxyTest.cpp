#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "users/UserInfo.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SvcUtilDetectProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
    }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }
};

}  // namespace

TEST_F(SvcUtilDetectProxyTest, AFixedProxyIsFound) {
    setenv("https_proxy", "http://proxy.corp.example:8080", 1);
    QString host;
    int port = 0;
    ASSERT_TRUE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    EXPECT_EQ(host, "proxy.corp.example");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(log().contains("logCurrentUserName: current user is " + UserInfo::currentUserName().toUtf8()));
}

TEST_F(SvcUtilDetectProxyTest, DirectMeansNoProxy) {
    QString host = "unchanged";
    int port = 1;
    EXPECT_FALSE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    setenv("https_proxy", "http://proxy.corp.example:8080", 1);
    setenv("no_proxy", "updates.example", 1);
    EXPECT_FALSE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    EXPECT_EQ(host, "unchanged");
}
