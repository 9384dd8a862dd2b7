#pragma once

#include "msi/MsiTypes.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <string>
#include <sys/stat.h>
#include <vector>

// Extracts an install's files from the package's embedded cabinets
// (CabinetExtractor) into its staging folder, before anything is written
// where the product goes. The cabinets (Media rows, "#<stream>") are taken in
// the order of their last sequence, each holding the files up to it. A
// cabinet stored in one piece is read in place from the mapped package (only
// when no other account can change the file: a file cut short under a
// mapping would end this process), any other through the database library.
// One the package lacks (a cached package holds none) is taken from the
// patches that brought it, else from the product's source package.
class MsiCabinetStaging {
public:
    // The package an installed product came from: its path (InstallSource
    // and PackageName of its record), its package code (PackageCode) and,
    // when recorded, its SHA-256 (PackageSha256); an empty path for none.
    // Its cabinets are read only when it is that package: the same package
    // code and, with a SHA-256, the same bytes, in a file no other account
    // can change (so the bytes checked are the bytes read).
    struct Source {
        QString package;
        QString packageCode;
        QString sha256;
    };
    // The stream names of the package's embedded cabinets (its Media rows).
    static std::vector<std::u16string> cabinetStreams(MsiHandle db);
    // files: the file keys with their sequence numbers; the i-th is staged as
    // "f<i>". opened/info: the package as the install opened it (MsiCachedPackage);
    // stagingPath: where they go. stagedName gets key -> staged name for every
    // file a cabinet held. MsiResult::Success; MsiInstaller::SourceAbsent
    // when a cabinet only the source holds cannot be read from it because
    // the source is gone, is another package (its package code or bytes
    // differ) or another account may change it;
    // InstallFailure for a cabinet that is not embedded or cannot be read;
    // *error says why.
    static uint32_t stage(MsiHandle db, const QString& opened, const struct stat& info, const QList<QPair<QString, qint64>>& files,
                          const QStringList& cabinetSources, const Source& source, const QString& stagingPath,
                          QHash<QString, QString>& stagedName, QString* error);
};
