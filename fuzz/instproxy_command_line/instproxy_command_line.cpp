// The install proxy's command line (items separated by NUL bytes), and the
// parameter text it splits into a package's arguments.
#include "InstProxyCommandLine.h"
#include "WinInstall.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList items;
    for (const QByteArray& item : bytes.split('\0')) items << QString::fromLocal8Bit(item);
    if (bytes.isEmpty()) items.clear();
    const InstProxyCommandLine line = InstProxyCommandLine::parse(items);
    if (line.ok && line.appId + QLatin1Char(':') + line.userId != line.clientId) __builtin_trap();
    const QString text = QString::fromUtf8(bytes);
    (void)WinInstall::splitParameters(text);
    (void)WinInstall::updateCommand(text, QStringLiteral("/tmp/x.log"), text);
    return 0;
}
