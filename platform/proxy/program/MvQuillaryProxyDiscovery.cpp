// The suite's proxy-discovery program. The service starts it as a signed-in
// user, in that user's session environment, to learn the proxy that the
// user's own settings prescribe (environment variables, desktop proxy
// settings, PAC script, WPAD), which the service's process cannot read.
//   MvQuillaryProxyDiscovery [--no-wpad] <url>...
// With --no-wpad a configuration that asks for WPAD is not followed (the URL
// counts as reached directly). Prints one line per URL: "ok <list>" (ProxyDiscovery's list text, empty
// when the URL is reached directly) or "failed". Exits 0, or 2 without a URL.
#include "proxy/ProxyDiscovery.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    int first = 1;
    ProxyDiscovery::Wpad wpad = ProxyDiscovery::Wpad::Use;
    if (argc > 1 && std::strcmp(argv[1], "--no-wpad") == 0) {
        wpad = ProxyDiscovery::Wpad::Skip;
        ++first;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--no-wpad] <url>...\n", argv[0]);
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        QString list;
        if (ProxyDiscovery::proxyListForUrl(QString::fromLocal8Bit(argv[i]), list, wpad)) {
            std::printf("ok %s\n", list.toUtf8().constData());
        } else {
            std::printf("failed\n");
        }
    }
    std::fflush(stdout);
    // libproxy's plug-ins (a PAC runner's script engine among them) keep
    // threads that must not see the library unloaded at exit: end at once.
    _exit(0);
}
