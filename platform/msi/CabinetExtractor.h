#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

typedef struct _GInputStream GInputStream;

// Extracts files of a cabinet (.cab), through libgcab or, for the common
// cabinets held in memory, CabinetReader. Cabinets come from
// packages and are not trusted: the names inside never choose where a file
// lands. The caller names every file it wants and the plain name it gets in
// the staging folder; every other file of the cabinet is skipped.
class CabinetExtractor {
public:
    // The most files a cabinet may hold; a cabinet with more is refused.
    static constexpr int maxFiles = 65535 * 16;
    // The most bytes the files taken from one cabinet may unpack to; a
    // cabinet whose wanted files declare more is refused before they are
    // written.
    static constexpr qint64 maxExtractedBytes = 64LL * 1024 * 1024 * 1024;

    // Extracts the files of cabinetPath named in wanted (name in the cabinet
    // -> plain name in stagingFolder, which the caller made private) and adds
    // each name it extracted to found. False with *error when the cabinet
    // cannot be read, a staging name is not a plain name, or a file fails.
    static bool extract(const QString& cabinetPath, const QString& stagingFolder, const QHash<QString, QString>& wanted,
                        QSet<QString>& found, QString* error = nullptr);
    // The same from an open, seekable stream (a package's cabinet stream
    // read in place); label names it in errors.
    static bool extract(GInputStream* cabinet, const QString& label, const QString& stagingFolder,
                        const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error = nullptr);
    // The same from the cabinet's bytes in memory (size bytes at data, valid
    // until this returns): stored and MSZIP cabinets that stand alone are
    // unpacked by CabinetReader, the files written on a thread of its own
    // while the next blocks are inflated; any other goes through libgcab.
    static bool extract(const uint8_t* data, size_t size, const QString& label, const QString& stagingFolder,
                        const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error = nullptr);
};
