// A cabinet from a package, read in place: the reader unpacks stored and
// MSZIP cabinets itself (libgcab the others) and may write only the staging
// names it was given into its staging folder.
#include "msi/CabinetExtractor.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray folderName = (QDir::tempPath() + QLatin1String("/cabinet-reader-fuzz-XXXXXX")).toLocal8Bit();
    if (!::mkdtemp(folderName.data())) return 0;
    const QString folder = QString::fromLocal8Bit(folderName);
    const QString staging = folder + QLatin1String("/staging");
    QDir().mkpath(staging);
    const QHash<QString, QString> wanted{{QStringLiteral("Noise"), QStringLiteral("f0")},
                                         {QStringLiteral("Small"), QStringLiteral("f1")},
                                         {QStringLiteral("Empty"), QStringLiteral("f2")},
                                         {QStringLiteral("a"), QStringLiteral("f3")}};
    QSet<QString> found;
    CabinetExtractor::extract(data, size, QStringLiteral("#fuzz.cab"), staging, wanted, found);
    for (const QString& name : found)
        if (!wanted.contains(name)) __builtin_trap();
    const QStringList staged = wanted.values();
    for (const QString& entry : QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!staged.contains(entry)) __builtin_trap();
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (entry != QLatin1String("staging")) __builtin_trap();
    QDir(folder).removeRecursively();
    return 0;
}
