// What a proxy and the proxy configuration hand the library: the header
// lines of a proxy's answer (the schemes its Proxy-Authenticate lines offer)
// and proxy list entries ("host:port", "[v6]:port" or a bare host), one a
// line and ';'-separated.
#include "FuzzInput.h"
#include "ProxyAuthHeader.h"
#include "ProxyManager.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t offered = 0;
    for (const QByteArray& line : FuzzInput::split(data, size, '\n')) {
        const uint32_t s = ProxyAuthHeader::schemes(line);
        if (s != 0 && s != 1 && s != 2 && s != 4) std::abort();
        offered |= s;
        for (const QString& entry : QString::fromUtf8(line).split(QLatin1Char(';'))) {
            QString host, port;
            ProxyManager::splitEntry(entry.trimmed(), 80, host, port);
            // Either the whole entry is the host (with the default port) or
            // host and port are the entry's two sides of its last colon.
            const bool whole = host == entry.trimmed() && port == QStringLiteral("80");
            if (!whole && host + QLatin1Char(':') + port != entry.trimmed()) std::abort();
        }
    }
    const uint32_t chosen = ProxyAuthHeader::chosen(offered);
    if (chosen != 0 && (chosen & offered) != chosen) std::abort();
    return 0;
}
