#pragma once

#include "msi/MsiTypes.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class MsiWrittenChanges;

// The entries of a product's record in the product store (products.ini,
// one section a product code, written by MsiProductStoreWriter) that say
// what its install wrote, in one place for the install that writes them and
// the repair, removal and upgrade that read them back:
//  "File.<n>"        component id|path
//  "Registry.<n>"    component id|hive|view|key|name (the name may hold '|')
//  "Folder.<n>"      a folder the product made, or holds with another product
//  "RegistryKey.<n>" hive|view|key, the same for a registry key
// beside the product's information (ProductName, LocalPackage, ...),
// Feature.<name> and Component.<id>.
class MsiProductRecord {
public:
    // One entry, read (names compared without regard to case).
    struct Entry {
        enum class Kind {
            Other,       // anything but what the install wrote
            File,        // component, path
            Value,       // component, hive, view, key, name
            Folder,      // path
            Key,         // path: "hive|view|key"
            Unreadable,  // a File. or Registry. entry with too few parts
        };
        Kind kind = Kind::Other;
        QString component;
        QString path;
        QString hive, view, key, name;
        // The value's identity (valueId).
        QString valueId() const { return MsiProductRecord::valueId({hive, view, key, name}); }
    };
    static Entry entry(const QString& name, const QString& value);
    // A value's identity as records compare them: "hive|view|key|name" in
    // upper case.
    static QString valueId(const QStringList& where);

    // Every entry of the record of productCode (upper case, trimmed), in
    // order; empty when the store has none.
    static QList<QPair<QString, QString>> entriesOf(const QString& productCode);

    // What a product wrote (or a removal leaves for the product replacing
    // the one removed): the files (paths) and values (valueId).
    struct Kept {
        QSet<QString> files;
        QSet<QString> values;
    };
    // What the record of productCode says it wrote.
    static Kept keptOf(const QString& productCode);
    // The values of every installed product's entries whose names begin with
    // prefix ("Folder.", "RegistryKey.").
    static QSet<QString> heldByProducts(const QString& prefix);

    // The package a product comes from, whose cabinets a later repair or
    // patch reads (the cached package holds none).
    struct Source {
        // What the install records: InstallSource (the session's SourceDir
        // without its trailing separator, the folder of package when it has
        // none), PackageName and PackageCode (the summary's revision number).
        QString folder, packageName, packageCode;
        // PackageSha256: the SHA-256 of the source package (as the cached
        // copy gives it), recorded when not empty.
        QString sha256;
        // Whether the earlier record's source stays (name, code, SHA-256).
        bool kept = false;
        // The source package the earlier record names (InstallSource joined
        // with PackageName), its PackageCode and PackageSha256; empty for none.
        QString earlierPackage, earlierPackageCode, earlierSha256;
    };
    // The source of an install of package (the session's, db its database;
    // earlier the product's record before it, empty for a new product).
    // PackageName is the file name of the property OriginalDatabase when the
    // caller installs a copy and names so the package it came from; else,
    // for a package outside the source folder (a copy of the cached package,
    // a patched copy) with an earlier record, the earlier name, code and
    // SHA-256 stay (kept); else the package's own file name and code.
    static Source sourceOf(MsiHandle session, MsiHandle db, const QString& package, const QMap<QString, QString>& properties,
                           const QList<QPair<QString, QString>>& earlier);
    // The record of an install of the session's package: its information
    // (name, version, publisher, language, upgrade code, install date,
    // LocalPackage cached, InstallSource, PackageName, PackageCode and
    // PackageSha256 of source), extra, InstallLocation (INSTALLDIR), Feature.<name> (3 local,
    // 2 absent), Component.<id> of componentIds (sorted) and what written
    // holds.
    static QList<QPair<QString, QString>> of(MsiHandle session, MsiHandle db, const QString& package, const QString& cached,
                                             const Source& source, const QList<QPair<QString, QString>>& extra,
                                             const QSet<QString>& componentIds, const MsiWrittenChanges& written);
};
