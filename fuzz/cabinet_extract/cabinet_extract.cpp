// A cabinet from a package: the extractor reads it through libgcab and may
// write only the staging names it was given into its staging folder.
#include "msi/CabinetExtractor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Gives the input to the extractor as a cabinet file in a fresh temporary folder, then traps if a
// reported name was not asked for or if an unexpected entry lies in the staging folder or beside
// it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray folderName = (QDir::tempPath() + QLatin1String("/cabinet-fuzz-XXXXXX")).toLocal8Bit();
    // mkdtemp replaces the X's in this buffer, so the name is read only afterwards.
    if (!::mkdtemp(folderName.data())) return 0;
    const QString folder = QString::fromLocal8Bit(folderName);
    const QString cabinet = folder + QLatin1String("/input.cab");
    const QString staging = folder + QLatin1String("/staging");
    QDir().mkpath(staging);
    QFile file(cabinet);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        // Closing flushes the buffered bytes before the extractor opens the file by path.
        file.close();
        // Keys are names inside the cabinet, values the staging names: "a" may appear only as
        // "f2".
        const QHash<QString, QString> wanted{{QStringLiteral("ReadmeFile"), QStringLiteral("f0")},
                                             {QStringLiteral("ExtraFile"), QStringLiteral("f1")},
                                             {QStringLiteral("a"), QStringLiteral("f2")}};
        QSet<QString> found;
        CabinetExtractor::extract(cabinet, staging, wanted, found);
        for (const QString& name : found)
            if (!wanted.contains(name)) __builtin_trap();
        // Hidden and System make the listing include dot files and broken symbolic links.
        for (const QString& entry : QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            if (entry != QLatin1String("f0") && entry != QLatin1String("f1") && entry != QLatin1String("f2")) __builtin_trap();
        // A file written as "../x" from staging would show up here.
        for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            if (entry != QLatin1String("input.cab") && entry != QLatin1String("staging")) __builtin_trap();
    }
    QDir(folder).removeRecursively();
    return 0;
}
