#pragma once

#include "msi/CompoundFile.h"
#include "msi/MsiTypes.h"

#include <QString>

#include <cstdint>

// Installer transforms (.mst) read, applied and made by this layer itself:
// a transform is a compound file (class {000C1082-0000-0000-C000-
// 000000000046}) holding its string pool, a stream per changed table
// (MsiTransformCodec), _Tables and _Columns streams for tables added or
// dropped and columns added, and its summary information.
class MsiTransform {
public:
    static constexpr uint32_t NoData = 232;  // the two databases do not differ
    static constexpr qint64 maxFileBytes = qint64(1) << 30;

    // Applies the transform file to the open database db: dropped tables,
    // added tables and columns, then every row change (a change of a row
    // that is not there adds it; a deletion of a missing row does nothing).
    // The changes stay in the database's memory until it is committed.
    // OpenFailed for a missing file or one that is not a transform,
    // FunctionFailed (with *error) when a change cannot be made; the
    // database may then hold the changes made before.
    static uint32_t apply(MsiHandle db, const QString& path, QString* error = nullptr);
    static uint32_t apply(MsiHandle db, const CompoundFile::Storage& transform, QString* error = nullptr);

    // Writes to path the transform that makes reference into db: tables
    // dropped and added, columns added at the end of a table, rows deleted,
    // added and changed (only the changed columns). NoData when they do not
    // differ (no file is written); FunctionFailed (with *error) when a table's
    // columns changed otherwise, or the file cannot be written. The file is
    // written private beside path and renamed into place when complete.
    static uint32_t generate(MsiHandle db, MsiHandle reference, const QString& path, QString* error = nullptr);

    // Adds the summary information to the transform at path: code page,
    // Title "Transform", Template = reference's template (the platform and
    // languages it applies to), LastAuthor = db's template, RevisionNumber =
    // "<reference ProductCode><ProductVersion>;<db ProductCode><ProductVersion>;
    // <db UpgradeCode>", PageCount = db's, CharacterCount = (validation << 16)
    // | errorConditions.
    static uint32_t createSummaryInfo(MsiHandle db, MsiHandle reference, const QString& path, int errorConditions,
                                      int validation, QString* error = nullptr);

    // The root class of a transform's compound file.
    static QByteArray transformClass();
    // Writes bytes to path through a private file beside it renamed into place.
    static bool writeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};
