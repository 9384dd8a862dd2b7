#pragma once

#include "files/FileIdentity.h"
#include "msi/MsiTypes.h"

#include <QString>

// Read-only databases this process has read, offered to other readers of
// the same file in it (the setup's package readings to the installer it
// runs), so that a package is not parsed again. A database is found for a
// file only while that file is the one read, unchanged (the same identity:
// device, inode, size, modification and change times). Whoever finds one
// only reads it: nothing may change a shared database. At most kMaxOffers
// are kept, the oldest going first. Thread-safe.
namespace MsiSharedDatabases {

constexpr int kMaxOffers = 64;

// Offers the read-only database open as db, read from the file with this
// identity; a handle of its own is kept until it is withdrawn. A database
// that is not read-only is not offered.
void offer(MsiHandle db, const FileIdentity& file);
// Withdraws the offer made with db (the handle given to offer).
void withdraw(MsiHandle db);
// A new read-only handle to a database offered for the file with this
// identity, naming path as the file it was read from; 0 when none is.
MsiHandle find(const FileIdentity& file, const QString& path);
// Offers kept (for tests).
int size();

}  // namespace MsiSharedDatabases
