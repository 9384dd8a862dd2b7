// The installer program's arguments (items separated by NUL bytes) and, the
// whole input as one text, an installer property text.
#include "msi/MsiCommandLine.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList items;
    for (const QByteArray& item : bytes.split('\0')) items << QString::fromUtf8(item);
    if (bytes.isEmpty()) items.clear();
    (void)MsiCommandLine::parse(items);
    QMap<QString, QString> properties;
    const QString text = QString::fromUtf8(bytes);
    if (MsiCommandLine::parseProperties(text, properties)) {
        // What parses writes back, quoted, as the same properties.
        QString written;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) written += QLatin1Char(' ') + MsiCommandLine::item(it.key(), it.value());
        QMap<QString, QString> again;
        if (!MsiCommandLine::parseProperties(written, again) || again != properties) __builtin_trap();
    }
    return 0;
}
