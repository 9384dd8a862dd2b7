#pragma once

#include "files/DirectoryHandle.h"

#include <QString>

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// The package of an install, opened once. Its cached copy in the product
// store is made from that open file (on a thread of its own) while the
// install reads the same file through /proc/<pid>/fd/<n>, which names the
// open file, not the path: what is cached is what was installed. The copy
// is the package without its embedded cabinets (the database: what removal,
// repair and patches read from it; the files' bytes of a later repair or
// patch come from the install's source, MsiCabinetStaging), written as a
// compound file of its own; the whole package is copied where it cannot be
// read in place (a file another account may change, or one the
// compound-file reader refuses). Beside a copy without cabinets it gives
// the SHA-256 of the whole package, so what was installed can still be told
// by its bytes. The copy is dropped again when this ends, unless kept.
class MsiCachedPackage {
public:
    MsiCachedPackage() = default;
    MsiCachedPackage(const MsiCachedPackage&) = delete;
    MsiCachedPackage& operator=(const MsiCachedPackage&) = delete;
    // Waits for the copy (a digest not yet needed is given up), drops it
    // unless kept, closes the package.
    ~MsiCachedPackage();

    // Opens package; false when it cannot be opened or is no regular file.
    // A package that may be read in place has its SHA-256 taken from here
    // on, on a thread of its own.
    bool open(const QString& package);
    // The path the install reads the open package by: its /proc name, or the
    // package's own path where there is no /proc.
    const QString& opened() const { return m_opened; }
    // The open package's status (owner and mode decide whether it may be mapped).
    const struct stat& info() const { return m_info; }
    // Whether no account but the installer's own (or root) can change the
    // open package, so it may be mapped.
    bool onlyOurs() const;
    // The SHA-256 of the first size bytes of the open regular file fd, in
    // lower-case hex; empty when fewer can be read. Read where it is: a file
    // another account can change may change while it is read.
    static QString sha256(int fd, qint64 size);
    // Starts copying the open package, less the root streams named in
    // cabinets (the embedded cabinets' stream names), into the package cache
    // of store (which must outlive this); an invalid store leaves no copy,
    // with storeWhy.
    void startCopy(const DirectoryHandle& store, const QString& storeWhy, const std::vector<std::u16string>& cabinets);
    // Waits for the copy; its path, empty (see why()) when it failed.
    const QString& wait();
    const QString& why() const { return m_why; }
    // After wait(): the SHA-256 of the package in lower-case hex when the
    // copy is one without cabinets, else empty (the copy is the whole package).
    const QString& digest() const { return m_digest; }
    // The copy stays: the product's record names it.
    void keep() { m_keep = true; }

private:
    // The package less cabinets as a compound file; empty when it cannot be
    // read in place.
    QByteArray withoutCabinets(const std::vector<std::u16string>& cabinets) const;
    // Whether the open package may be read in place (mapped).
    bool readableInPlace() const;

    int m_fd = -1;
    struct stat m_info {};
    QString m_opened;
    std::thread m_copier, m_hasher;
    std::atomic<bool> m_stopHashing{false};  // the install ended before the copy was asked for
    QString m_path, m_why, m_digest, m_hash;
    bool m_keep = false;
    const DirectoryHandle* m_store = nullptr;
};
