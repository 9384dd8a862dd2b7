// Test helper: asks ProxyDiscovery about each URL argument and prints one
// line per URL: "ok <list>" (the list may be empty) or "failed".
#include "proxy/ProxyDiscovery.h"

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        QString list;
        if (ProxyDiscovery::proxyListForUrl(QString::fromLocal8Bit(argv[i]), list)) {
            std::printf("ok %s\n", list.toLocal8Bit().constData());
        } else {
            std::printf("failed\n");
        }
    }
    return 0;
}
