#pragma once

#include "files/DirectoryHandle.h"

#include <QString>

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
// look at a step one at a time.
class MsiStoreFolder {
public:
    // The folder of products.ini, made when missing; invalid on failure,
    // with error saying why.
    static DirectoryHandle openStore(QString* error = nullptr);
    // The package cache below it, made when missing.
    static DirectoryHandle openPackages(QString* error = nullptr);
    // A new private folder (mode 0700) "staging-XXXXXX" in the store folder
    // store: name receives its name; invalid on failure.
    static DirectoryHandle makeStaging(const DirectoryHandle& store, QString& name, QString* error = nullptr);
    // The sub-folder name of parent as a trusted step: made (0755) when
    // missing, moved aside and made anew when it fails the checks.
    static DirectoryHandle openTrustedStep(const DirectoryHandle& parent, const QString& name, QString* error = nullptr);
};
