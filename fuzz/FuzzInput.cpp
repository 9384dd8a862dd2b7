#include "FuzzInput.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace FuzzInput {

QString scratchFile(const char* name) {
    static const QString folder = [] {
        const QByteArray base = qEnvironmentVariableIsEmpty("TMPDIR") ? QByteArray("/tmp") : qgetenv("TMPDIR");
        QByteArray templ = base + "/quillary-fuzz-XXXXXX";
        const char* made = mkdtemp(templ.data());
        return QString::fromLocal8Bit(made ? made : base.constData());
    }();
    return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

QString writeScratch(const char* name, const uint8_t* data, size_t size) {
    const QString path = scratchFile(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

QList<QByteArray> split(const uint8_t* data, size_t size, char separator) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split(separator);
}

}  // namespace FuzzInput
