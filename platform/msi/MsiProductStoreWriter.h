#pragma once

#include "files/DirectoryHandle.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// The write side of the store of installed products (MsiProductStore reads
// it): <commonAppData>/quillary/Installer/products.ini and the folder of
// cached packages beside it. Besides the product information and the
// feature states the installing side records what it wrote, so removal
// takes away exactly that:
//   "Component.<ComponentId>" = 3    a component the product installed
//   "File.<n>"     = "<ComponentId>|<path>"     a file it wrote (Linux path)
//   "Registry.<n>" = "<ComponentId>|<hive>|<view>|<key>|<name>"  a value it wrote
//                    (hive "HKLM" or "HKCU", view "32" or "64")
//   "Folder.<n>"   = "<path>"         a folder it made, or one on the way to its
//                                      files that another product made
//   "RegistryKey.<n>" = "<hive>|<view>|<key>"  a key it made, or one another
//                                      product made that it writes into
// (folders and keys go with the last product that holds them, when empty).
// Component codes are compared without regard to case.
//
// The calls that change the store take the store folder as the transaction
// opened it (MsiStoreFolder::openStore, once a transaction), so the steps
// down to it are not walked again for each; an invalid one fails (or, for
// dropCachedPackage, removes nothing). recordProduct and forgetProduct, which
// write products.ini by its path, also fail, changing nothing, when that path
// no longer names the open folder (MsiStoreFolder::stillHolds).
class MsiProductStoreWriter {
public:
    // The folder of cached packages: <commonAppData>/quillary/Installer/Packages.
    static QString packageCache();
    // Copies the package into the cache under a new name ("<code>-<n>.msi",
    // "package-<n>.msi" without a code; private to the owner until complete,
    // then 0644) and returns its path; empty with *error on failure.
    static QString cachePackage(const DirectoryHandle& store, const QString& package, const QString& productCode,
                                QString* error = nullptr);
    // The same with the bytes of a package made in memory (a package without
    // its embedded cabinets); label names it in errors.
    static QString cacheBytes(const DirectoryHandle& store, const QByteArray& bytes, const QString& label, const QString& productCode,
                              QString* error = nullptr);
    // Replaces the product's section with values (key, value) in order.
    // False with *error when a key or value cannot be stored.
    static bool recordProduct(const DirectoryHandle& store, const QString& productCode,
                              const QList<QPair<QString, QString>>& values, QString* error = nullptr);
    // Removes a cached package (only a file in the package cache).
    static void dropCachedPackage(const DirectoryHandle& store, const QString& path);
    // Removes the product's section and its cached package.
    static bool forgetProduct(const DirectoryHandle& store, const QString& productCode, QString* error = nullptr);
    // The installed products, other than except, that hold the component.
    static QStringList productsUsingComponent(const QString& componentId, const QString& except = QString());

private:
    // Writes a new cached package with fill (called with the open file, at
    // its start, for every name tried), made durable before it takes its name.
    static QString cacheWith(const DirectoryHandle& store, const QString& label, const QString& productCode,
                             const std::function<bool(int fd)>& fill, QString* error);
};
