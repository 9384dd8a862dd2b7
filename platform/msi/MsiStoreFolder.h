#pragma once

#include "files/DirectoryHandle.h"

#include <QString>

#include <cstdint>

// The folders of the product store: the folder of products.ini
// (<ProgramData>/quillary/Installer), its package cache "Packages" and the
// staging folders of transactions. Each is made and opened one step at a
// time relative to the step before, never by path: the steps down to
// <ProgramData> are opened as DirectoryHandle::openStepwise opens them (made
// with mode 0755 when missing); "quillary" and every step below it must be a
// real folder of the installer's account (or root) that no other account
// may write. A link, a file or such a folder of another account in one of
// those places is moved aside ("<name>.untrusted-<ms since epoch>", in the
// same folder, whoever planted it keeps what is inside) and the folder made
// anew; when that cannot be done the store is refused. Calls of one process
// look at a step one at a time. A transaction opens the store once and
// hands the open folder to everything that works in it, so checks and
// repairs of the steps happen once a transaction.
class MsiStoreFolder {
public:
    // The folder of products.ini, made when missing; invalid on failure,
    // with error saying why.
    static DirectoryHandle openStore(QString* error = nullptr);
    // The package cache below the store folder store (as openStore opened
    // it), made when missing; invalid on failure, also for an invalid store.
    static DirectoryHandle openPackages(const DirectoryHandle& store, QString* error = nullptr);
    // A new private folder (mode 0700) "staging-XXXXXX" in the store folder
    // store: name receives its name; invalid on failure.
    static DirectoryHandle makeStaging(const DirectoryHandle& store, QString& name, QString* error = nullptr);
    // The sub-folder name of parent as a trusted step: made (0755) when
    // missing, moved aside and made anew when it fails the checks.
    static DirectoryHandle openTrustedStep(const DirectoryHandle& parent, const QString& name, QString* error = nullptr);
    // True when the path of the folder of products.ini, walked again one step
    // at a time without following another account's links, still names the
    // open store folder store (as openStore opened it): for what is still done
    // by path in the store (the lock and the writes of products.ini) while a
    // transaction holds it, so that a folder swapped in at the path since is
    // never written. False with error saying why otherwise, or for an invalid
    // store; repairs nothing.
    static bool stillHolds(const DirectoryHandle& store, QString* error = nullptr);

    // How many times this process has opened the store from the top
    // (openStore calls, whatever their outcome): for tests that show how
    // often a transaction walks the steps. Thread-safe.
    static std::uint64_t storeOpenings();
};
