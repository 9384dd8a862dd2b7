#pragma once

#include "msi/MsiTypes.h"

#include <string>
#include <vector>

// Read-only opens of package files, shared: the first open of a file goes
// through the database layer (which reads the file once in its probe
// process before the library opens it), later opens of the same file get a
// new handle to the database already open, without another probe or parse.
// A file counts as the same while its device, inode, size, modification
// and change times are unchanged, under any of its names (a handle then
// names the path it was asked for, as if opened there); a changed or
// replaced file is opened (and probed) afresh. At most kMaxEntries files are kept, the least recently
// used going first. Files are kept only while a Session lives (a setup
// session holds one); when the last ends, every kept database is closed,
// and the package digests handed over ahead of time (MsiPackageDigests)
// are dropped. Kept databases are offered to the installer this process
// runs (MsiSharedDatabases) while they are kept.
// Thread-safe.
namespace PackageCache {

constexpr int kMaxEntries = 256;

// Keeps opened packages while it lives; sessions may nest.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// A new read-only handle of the package at path in db (the caller closes
// it). The database behind it is shared: the handle is for reading only;
// a caller that changes the database (applies transforms, writes rows)
// opens its own through the database layer. The database layer's result: 0, or its error (then db is 0).
// Without a session this is a plain read-only open.
uint32_t openReadOnly(const std::wstring& path, MsiHandle& db);
// Hands package files that the setup is about to open to the database
// layer's probe ahead of time (MsiPackageProbe::prefetch), so they are read
// there while the setup goes on. Only a hint: a path that is never opened,
// or one that names no file, costs nothing but its reading.
void prefetch(const std::vector<std::wstring>& paths);
// Closes every kept database (handles given out stay valid).
void clear();
// Files kept (for tests).
int size();

}  // namespace PackageCache
