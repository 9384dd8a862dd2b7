#include "proxy/ProxyDiscovery.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

// Serves one body to every GET on 127.0.0.1, on a thread of its own (the
// discovery call blocks the test's thread while libproxy fetches the script).
class ScriptServer {
public:
    // On 127.0.0.1 and a free port, or on the given loopback address and port.
    explicit ScriptServer(std::string body, uint32_t host = INADDR_LOOPBACK, uint16_t wantedPort = 0)
        : m_body(std::move(body)) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(wantedPort);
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

// The UBSan vptr check is suppressed for programs that run a PAC script (see
// AutomaticConfigurationScriptIsFetchedAndRun).
void suppressScriptEngineVptrCheck() {
    const QString suppressions = TestEnv::root() + "/ubsan.supp";
    ASSERT_TRUE(TestEnv::writeFile(suppressions, "vptr:shared_ptr_base.h\n"));
    const QByteArray options = qgetenv("UBSAN_OPTIONS");
    if (options.contains("suppressions=")) return;
    setenv("UBSAN_OPTIONS", (options + (options.isEmpty() ? "" : ":") + "suppressions=" + suppressions.toLocal8Bit()).constData(), 1);
}

// WPAD fetches http://wpad/wpad.dat. The server for it listens on port 80 of
// a loopback address of its own (127.x.y.z, chosen at random so that runs
// side by side do not meet), and the discovery program runs in a mount
// namespace where /etc/hosts names that address "wpad".
struct WpadSetup {
    std::unique_ptr<ScriptServer> server;
    QString hostsFile;
    QString address;

    bool start(const std::string& script) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20; ++attempt) {
            const uint32_t host = (127u << 24) | (1u + random() % 250u) << 16 | (1u + random() % 250u) << 8 | (1u + random() % 250u);
            server = std::make_unique<ScriptServer>(script, host, 80);
            if (server->port() == 80) {
                address = QStringLiteral("%1.%2.%3.%4").arg(host >> 24).arg((host >> 16) & 255).arg((host >> 8) & 255).arg(host & 255);
                break;
            }
            server.reset();
        }
        if (!server) return false;
        hostsFile = TestEnv::root() + "/hosts";
        return TestEnv::writeFile(hostsFile, (QStringLiteral("127.0.0.1 localhost\n") + address + " wpad\n").toUtf8());
    }

    // Runs the program with args where "wpad" names the server.
    TestEnv::ProcessResult run(const QString& program, const QStringList& args) const {
        return TestEnv::run(QStringLiteral("unshare"),
                            QStringList{"-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hostsFile, program} + args,
                            60000);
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

TEST_F(ProxyDiscoveryTest, WpadIsFollowedOrLeftOut) {
    if (TestEnv::run(QStringLiteral("unshare"), {"-m", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespaces here";
    WpadSetup wpad;
    ASSERT_TRUE(wpad.start(R"(function FindProxyForURL(url, host) { return "PROXY found-by-wpad.example:3128"; })"));
    setenv("http_proxy", "wpad://", 1);
    setenv("https_proxy", "http://fixed.example:8080", 1);
    suppressScriptEngineVptrCheck();
    const QString program = TestEnv::binDir() + "/MvQuillaryProxyDiscovery";

    const TestEnv::ProcessResult followed = wpad.run(program, {"http://updates.example/feed"});
    ASSERT_TRUE(followed.finished) << followed.err.constData();
    EXPECT_EQ(followed.exitCode, 0) << followed.err.constData();
    EXPECT_EQ(followed.out, QByteArray("ok found-by-wpad.example:3128\n")) << followed.err.constData();
    const int fetched = wpad.server->requests();
    EXPECT_GE(fetched, 1);

    // Left out: the WPAD configuration counts as none and nothing is fetched;
    // a URL whose configuration is not WPAD keeps its proxy.
    const TestEnv::ProcessResult leftOut = wpad.run(program, {"--no-wpad", "http://updates.example/feed", "https://updates.example/"});
    ASSERT_TRUE(leftOut.finished) << leftOut.err.constData();
    EXPECT_EQ(leftOut.exitCode, 0) << leftOut.err.constData();
    EXPECT_EQ(leftOut.out, QByteArray("ok \nok fixed.example:8080\n")) << leftOut.err.constData();
    EXPECT_EQ(wpad.server->requests(), fetched);
}

TEST_F(ProxyDiscoveryTest, WpadConfigurationIsToldFromTheEnvironment) {
    setenv("http_proxy", "wpad://", 1);
    EXPECT_TRUE(ProxyDiscovery::configurationAsksForWpad("http://updates.example/"));
    EXPECT_TRUE(ProxyDiscovery::configurationAsksForWpad("https://updates.example/"));  // https falls back to http_proxy
    setenv("HTTPS_PROXY", "http://fixed.example:8080", 1);
    EXPECT_FALSE(ProxyDiscovery::configurationAsksForWpad("https://updates.example/"));
    unsetenv("http_proxy");
    setenv("HTTP_PROXY", "WPAD://", 1);
    EXPECT_TRUE(ProxyDiscovery::configurationAsksForWpad("ftp://files.example/"));
    setenv("ftp_proxy", "pac+http://127.0.0.1/proxy.pac", 1);
    EXPECT_FALSE(ProxyDiscovery::configurationAsksForWpad("ftp://files.example/"));
    unsetenv("HTTP_PROXY");
    EXPECT_FALSE(ProxyDiscovery::configurationAsksForWpad("http://updates.example/"));

    // Without WPAD, a WPAD configuration answers "direct" at once.
    setenv("http_proxy", "wpad://", 1);
    QString list = "stale";
    ASSERT_TRUE(ProxyDiscovery::proxyListForUrl("http://updates.example/", list, ProxyDiscovery::Wpad::Skip));
    EXPECT_EQ(list, "");
}
