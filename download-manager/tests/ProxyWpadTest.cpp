// Proxy discovery through WPAD, and the MLVN_MLVN_WPAD_PROXY_CHECK switch that
// leaves it out. WPAD fetches http://wpad/wpad.dat: a server for it listens
// on port 80 of a loopback address of its own, and the discovery runs in a
// child (this test program, re-run for one test) inside a mount namespace
// whose /etc/hosts names that address "wpad". The script sends the URL to a
// proxy on 127.0.0.1 that needs no credentials.
#include "ProxyInfo.h"
#include "RangeHttpServer.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

const char* const kTarget = "http://proxied.example/pkg.exe";

// Serves one script to every request on <address>:80.
class WpadServer {
public:
    explicit WpadServer(std::string script) : m_script(std::move(script)) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20 && m_address.empty(); ++attempt) {
            const uint32_t host = (127u << 24) | (1u + random() % 250u) << 16 | (1u + random() % 250u) << 8 | (1u + random() % 250u);
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(host);
            address.sin_port = htons(80);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 8) == 0) {
                m_listener = fd;
                m_address = std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
                            std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
            } else {
                close(fd);
            }
        }
        if (m_listener >= 0) m_thread = std::thread([this] { serve(); });
    }
    ~WpadServer() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    const std::string& address() const { return m_address; }
    int requests() const { return m_requests; }

private:
    void serve() {
        for (;;) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char request[4096];
            (void)!read(client, request, sizeof(request));
            ++m_requests;
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                      "Content-Length: " + std::to_string(m_script.size()) +
                                      "\r\nConnection: close\r\n\r\n" + m_script;
            (void)!write(client, reply.data(), reply.size());
            close(client);
        }
    }

    std::string m_script;
    std::string m_address;
    int m_listener = -1;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

struct ChildRun {
    bool ran = false;
    QByteArray line;  // "status=<n> server=<host> port=<port>"
    QByteArray err;
};

// Runs WpadChild.AskProxy of this program in a mount namespace where "wpad"
// is the server's address, with the switch set to wpadCheck (unset when null).
ChildRun runChild(const WpadServer& server, const char* wpadCheck) {
    ChildRun run;
    const QString hosts = TestEnv::root() + "/wpad-hosts";
    if (!TestEnv::writeFile(hosts, QByteArray("127.0.0.1 localhost\n") + server.address().c_str() + " wpad\n")) return run;
    // The child runs the PAC script in this process (see the discovery
    // program's test): the sanitizer's vptr check trips over the script
    // engine's own objects and is left out for it.
    const QString suppressions = TestEnv::root() + "/wpad-ubsan.supp";
    if (!TestEnv::writeFile(suppressions, "vptr:shared_ptr_base.h\n")) return run;
    const QByteArray options = qgetenv("UBSAN_OPTIONS");
    const QByteArray childOptions = options + (options.isEmpty() ? "" : ":") + "suppressions=" + suppressions.toLocal8Bit();
    QStringList environment{QStringLiteral("FETCHOR_WPAD_CHILD=1"), QStringLiteral("UBSAN_OPTIONS=") + childOptions,
                            QStringLiteral("MLVN_ENABLE_DEBUG_STRING=TRUE"), QStringLiteral("http_proxy=wpad://"),
                            QStringLiteral("PX_CONFIG_ORDER=config_envvar")};
    if (wpadCheck) environment << QStringLiteral("MLVN_MLVN_WPAD_PROXY_CHECK=") + wpadCheck;
    QStringList args{"-m", "env", "-u", "MLVN_MLVN_WPAD_PROXY_CHECK", "-u", "https_proxy", "-u", "HTTP_PROXY",
                     "-u", "HTTPS_PROXY", "-u", "no_proxy", "-u", "NO_PROXY"};
    args << environment;
    args << "sh" << "-c" << "mount --bind \"$0\" /etc/hosts && exec \"$@\"" << hosts
         << QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) << "--gtest_filter=WpadChild.AskProxy";
    const TestEnv::ProcessResult result = TestEnv::run(QStringLiteral("unshare"), args, 90000);
    run.err = result.err;
    if (!result.finished || result.exitCode != 0) return run;
    for (const QByteArray& line : result.out.split('\n')) {
        if (line.startsWith("WPAD-CHILD ")) {
            run.line = line.mid(11);
            run.ran = true;
        }
    }
    return run;
}

}  // namespace

// The child's half: asks for the proxy of the target once and prints the
// answer. Does nothing when run as an ordinary test.
TEST(WpadChild, AskProxy) {
    if (!std::getenv("FETCHOR_WPAD_CHILD")) GTEST_SKIP() << "runs as the child of ProxyWpadTest only";
    mlvnProxyRequest request;
    request.url = kTarget;
    request.silent = 1;
    mlvnProxyResult result;
    const int status = mlvnGetProxyInfo(&request, &result);
    std::printf("WPAD-CHILD status=%d server=%s port=%s\n", status, result.server ? result.server : "",
                result.serverPort ? result.serverPort : "");
    std::fflush(stdout);
    mlvnProxyDeallocate(&result);
}

TEST(ProxyWpadTest, SwitchDecidesWhetherWpadIsAsked) {
    if (TestEnv::run(QStringLiteral("unshare"), {"-m", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespaces here";
    RangeHttpServer proxy;
    proxy.serve("/pkg.exe", std::vector<uint8_t>(100, 'x'));
    WpadServer wpad("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "\"; }");
    ASSERT_FALSE(wpad.address().empty());
    const std::string found = "status=0 server=127.0.0.1 port=" + std::to_string(proxy.port());

    for (const char* on : {static_cast<const char*>(nullptr), "TRUE", "yes"}) {
        const int before = wpad.requests();
        const ChildRun run = runChild(wpad, on);
        ASSERT_TRUE(run.ran) << (on ? on : "(unset)") << run.err.constData();
        EXPECT_EQ(run.line.toStdString(), found) << (on ? on : "(unset)") << run.err.constData();
        EXPECT_GT(wpad.requests(), before);
        EXPECT_TRUE(run.err.contains("[INFO]   Discovering WDAP based proxy setting ... (this may take several seconds)"))
            << run.err.constData();
    }
    for (const char* off : {"false", "FALSE", "False"}) {
        const int before = wpad.requests();
        const ChildRun run = runChild(wpad, off);
        ASSERT_TRUE(run.ran) << off << run.err.constData();
        EXPECT_EQ(run.line.toStdString(), "status=1 server= port=") << off << run.err.constData();
        EXPECT_EQ(wpad.requests(), before) << off;
        EXPECT_TRUE(run.err.contains("[INFO]   WDAP proxy check is disabled, skipping WPAD based proxy discovery."))
            << run.err.constData();
    }
}
