#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

// The SHA-256 of every file the TAR stages of this process unpacked whole,
// computed from the bytes as they were written, so that a signature check
// of the unpacked content need not read them again.
//
// A digest is known by the file's identity (device and inode) together with
// the size, modification time and change time the file had once the stage
// was done with it. Any later change of the file's bytes, size, times, link
// count or permissions moves its change time on, which no account can set
// back: a file that does not show all of the recorded values is not the file
// that was hashed, and its digest is not given. A record is kept only when
// its change time lies in an earlier tick of the clock the file system
// stamps with than the moment the stage finished (settle() waits out that
// tick), so a change made in the same tick cannot pass unseen.
class UnpackedDigests {
public:
    using Digest = std::array<uint8_t, 32>;

    // At most this many records are kept; the oldest go first.
    static constexpr size_t kMaxRecords = 100000;

    static UnpackedDigests& instance();

    // Records the digest of the file open as fd, with its state now (the
    // stage made its last change to it). Pending until settle().
    void record(int fd, const Digest& digest);
    // Makes the pending records good: waits, when one of them changed in
    // the current tick of the file-system clock, until that tick has passed
    // (a few milliseconds at most), then keeps them. Called when the stage
    // has finished with every file it recorded.
    void settle();
    // The file recorded as before was renamed (which moves its change time
    // on) and shows after now; notBefore is the file-system clock read just
    // before the rename. The record follows the file when nothing else can
    // have changed it: the same file, size, modification time and link
    // count, and a modification time older than notBefore (any write after
    // the rename would have set a later one). Pending until settle().
    void moved(const struct stat& before, const struct stat& after, int64_t notBefore);
    // The file-system clock now (nanoseconds), as moved() wants it.
    static int64_t clockNow();
    // The digest of the file whose state st shows, when it is the file
    // recorded, unchanged since. False otherwise.
    bool find(const struct stat& st, Digest* digest) const;
    // Forgets every record (for tests).
    void clear();

private:
    struct Key {
        uint64_t dev, ino;
        bool operator<(const Key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    };
    struct Entry {
        int64_t size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        Digest digest{};
        uint64_t order = 0;
    };
    void keep(const Key& key, const Entry& entry);
    // Holds the digest of the file of st until settle() (at most
    // kMaxRecords files wait; later ones are left out).
    void pend(const struct stat& st, const Digest& digest);

    mutable std::mutex m_lock;
    std::map<Key, Entry> m_records;
    std::map<uint64_t, Key> m_byOrder;
    std::map<Key, Entry> m_pending;
    uint64_t m_next = 0;
};
