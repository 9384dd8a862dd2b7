#pragma once

#include <QString>

#include <atomic>

// SHA-256 digests of package files taken ahead of time: a setup hands the
// packages it is going to install over as soon as it holds them (start),
// and the install that needs its package's digest (MsiCachedPackage) finds
// it taken, or being taken, when it opens that package (take), instead of
// reading the whole file again after the extraction.
//
// Only files no account but root and the caller's own can change are
// taken (another could change the bytes under the reading). A digest counts
// for a file only while it is the same file, unchanged: device, inode, size,
// modification and change times are compared before and after the reading,
// and again when it is taken. One thread reads the handed-over files one
// after the other, in the order given; a file asked for that is still
// waiting is read by the thread that asks. At most kMaxFiles are kept, the
// oldest going first. Thread-safe.
namespace MsiPackageDigests {

constexpr int kMaxFiles = 16;

// Hands the open file fd over (its descriptor is duplicated; the caller
// keeps its own). Nothing happens when it is no regular file, when another
// account could change it, or when the same file is handed over already.
void start(int fd);
// The SHA-256 (lower-case hex) of the file open as fd: waits for its reading
// when it was handed over and is unchanged. Empty when it never was (or was
// dropped), when it changed, when it could not be read whole, or when stop
// was set meanwhile.
QString take(int fd, const std::atomic<bool>& stop);
// Stops any reading and drops every file handed over.
void clear();
// The SHA-256 of the first size bytes of the open file fd, read in pieces;
// empty when fewer can be read or stop is set meanwhile.
QString sha256(int fd, qint64 size, const std::atomic<bool>& stop);

}  // namespace MsiPackageDigests
