#pragma once

#include "msi/MsiTypes.h"

#include <QString>
#include <QStringList>

// Installer databases (.msi, .msp) over libmsi, named by 32-bit handles.
// A database handle is also reachable by the text "#<handle>", which
// openDatabase accepts as a path: it gives a new handle to the same open
// database (the installer's way of passing an open database by name).
class MsiDatabase {
public:
    enum class OpenMode {
        ReadOnly,  // no changes can be committed
        Transact,  // changes are kept until commit writes them
        Create,    // a new, empty database (an existing file is replaced at commit)
        Patch,     // a patch package, read-only
    };

    // Opens path (or "#<handle>") into db. With outputPath set, commit writes
    // the database there and leaves path untouched (writes on a copy).
    // OpenFailed for a missing or damaged file (an existing file is read once
    // by MsiPackageProbe first), InvalidHandle for "#<n>" that names no open
    // database.
    static uint32_t open(const QString& path, OpenMode mode, MsiHandle& db, const QString& outputPath = QString());
    // A new handle in out to the read-only database open as db, naming path
    // as the file it was read from: the same file under another name (a
    // session opened on it takes that name's folder as its source).
    // InvalidHandle when db is no database, FunctionFailed when it is not
    // read-only.
    static uint32_t openAs(MsiHandle db, const QString& path, MsiHandle& out);
    // Writes the changes; FunctionFailed for a read-only database.
    static uint32_t commit(MsiHandle db);
    // "#<handle>"
    static QString handleName(MsiHandle db);
    static bool isDatabase(MsiHandle db);
    // True for a database opened read-only (ReadOnly, Patch).
    static bool isReadOnly(MsiHandle db);

    // Names checked against the database: true when the table exists.
    static bool tableExists(MsiHandle db, const QString& table);
    // The table's column names in column order; empty for an unknown table.
    static QStringList columnNames(MsiHandle db, const QString& table);
    // The whole table as "msiinfo export" writes it (names, types, keys, rows;
    // tab-separated, CR LF line ends, special characters escaped). Empty on failure.
    static QByteArray exportTable(MsiHandle db, const QString& table);
    // Imports a table file (the export format) into the database, replacing
    // a table of that name. FunctionFailed for a read-only database or a bad file.
    static uint32_t importTable(MsiHandle db, const QString& idtPath);
    // Applies a transform file (.mst) to the database.
    static uint32_t applyTransform(MsiHandle db, const QString& transformPath);
};
