// The proxy list that the discovery program, run as the user, hands back:
// the user's settings decide its text. The first line is the URL, the rest
// the list.
#include "MvQuillarySvcUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    const QString url = newline < 0 ? QStringLiteral("https://updates.example/") : text.left(newline);
    QString host;
    int port = -1;
    if (MvQuillarySvcUtil::parseProxyList(url, text.mid(newline + 1), host, port) && port < 0) std::abort();
    return 0;
}
