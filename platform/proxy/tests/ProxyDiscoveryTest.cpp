#include "proxy/ProxyDiscovery.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Serves one body to every GET on 127.0.0.1, on a thread of its own (the
// discovery call blocks the test's thread while libproxy fetches the script).
class ScriptServer {
public:
    explicit ScriptServer(std::string body) : m_body(std::move(body)) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptServer() {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_listener);
    }
    int port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    void serve() {
        for (int served = 0; !m_stop && served < 50; ++served) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char request[4096];
            (void)!read(client, request, sizeof(request));
            ++m_requests;
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                      "Content-Length: " + std::to_string(m_body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + m_body;
            (void)!write(client, reply.data(), reply.size());
            close(client);
        }
    }

    std::string m_body;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

class ProxyDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "FTP_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY", "PX_CONFIG_ORDER"}) {
            unsetenv(name);
        }
        // Only the environment: no desktop settings of the machine interfere.
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
    }
};

struct ListCase {
    const char* name;
    QStringList answers;
    const char* expected;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ProxyListText : public ::testing::TestWithParam<ListCase> {};

}  // namespace

TEST_P(ProxyListText, KeepsHttpProxiesAsHostAndPort) {
    EXPECT_EQ(ProxyDiscovery::toProxyList(GetParam().answers), QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyListText,
    ::testing::Values(ListCase{"Direct", {"direct://"}, ""},
                      ListCase{"OneProxy", {"http://proxy.example:3128"}, "proxy.example:3128"},
                      ListCase{"InOrderDirectDropped",
                               {"http://a.example:1", "direct://", "http://b.example:2"},
                               "a.example:1;b.example:2"},
                      ListCase{"NoPortMeansEighty", {"http://proxy.example"}, "proxy.example:80"},
                      ListCase{"OtherKindsLeftOut", {"socks5://s.example:1080", "https://t.example:443"}, ""}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST_F(ProxyDiscoveryTest, FixedProxyFromTheEnvironment) {
    setenv("http_proxy", "http://fixed.example:8080", 1);
    setenv("no_proxy", "intranet.example", 1);
    QString list;
    ASSERT_TRUE(ProxyDiscovery::proxyListForUrl("http://updates.example/feed", list));
    EXPECT_EQ(list, "fixed.example:8080");
    ASSERT_TRUE(ProxyDiscovery::proxyListForUrl("http://intranet.example/", list));
    EXPECT_EQ(list, "");
}

TEST_F(ProxyDiscoveryTest, NoConfigurationMeansDirect) {
    QString list = "stale";
    ASSERT_TRUE(ProxyDiscovery::proxyListForUrl("https://updates.example/", list));
    EXPECT_EQ(list, "");
}

// The script runs in the discovery program, as the service runs it. There
// libproxy's PAC runner (JavaScriptCore) calls libstdc++ templates that bind
// to the sanitizer-instrumented copies in our binaries, whose vptr check then
// trips over JavaScriptCore's own objects: the program runs with that one
// check suppressed.
TEST_F(ProxyDiscoveryTest, AutomaticConfigurationScriptIsFetchedAndRun) {
    ScriptServer server(R"(function FindProxyForURL(url, host) {
        if (host == "direct.example") return "DIRECT";
        if (shExpMatch(url, "https:*")) return "PROXY secure.example:3129; DIRECT";
        return "PROXY first.example:3128; PROXY second.example:8080";
    })");
    ASSERT_GT(server.port(), 0);
    const std::string script = "pac+http://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac";
    setenv("http_proxy", script.c_str(), 1);
    setenv("https_proxy", script.c_str(), 1);
    const QString suppressions = TestEnv::root() + "/ubsan.supp";
    ASSERT_TRUE(TestEnv::writeFile(suppressions, "vptr:shared_ptr_base.h\n"));
    const QByteArray options = qgetenv("UBSAN_OPTIONS");
    setenv("UBSAN_OPTIONS", (options + (options.isEmpty() ? "" : ":") + "suppressions=" + suppressions.toLocal8Bit()).constData(), 1);

    const TestEnv::ProcessResult result = TestEnv::run(
        TestEnv::binDir() + "/MvQuillaryProxyDiscovery",
        {"http://updates.example/feed", "https://updates.example/", "http://direct.example/"}, 60000);
    ASSERT_TRUE(result.finished) << result.err.constData();
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray("ok first.example:3128;second.example:8080\n"
                                     "ok secure.example:3129\n"
                                     "ok \n"));
    EXPECT_GE(server.requests(), 1);
}
