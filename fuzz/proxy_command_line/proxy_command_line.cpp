// The per-user proxy's command line: items separated by NUL bytes.
#include "ProxyCommandLine.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList items;
    for (const QByteArray& item : bytes.split('\0')) items << QString::fromLocal8Bit(item);
    if (bytes.isEmpty()) items.clear();
    const ProxyCommandLine line = ProxyCommandLine::parse(items);
    (void)line;
    return 0;
}
