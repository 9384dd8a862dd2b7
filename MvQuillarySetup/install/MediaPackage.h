#pragma once

#include <QString>

#include <memory>
#include <sys/types.h>

// A package file of the setup's media, opened once and held by its
// descriptor. Where no other account can change what it holds (safe()), the
// setup reads it, and hands it on, through descriptorPath(), which names the
// very file that was checked, whatever happens to its name meanwhile; only
// elsewhere does the setup work on a copy of its own.
class MediaPackage {
public:
    // Opens the file at path: its folder is opened first (links in the path
    // followed), then the file in that folder without following a link, and
    // without waiting on a FIFO. Null when nothing could be opened. While a
    // MediaPackage of the same path lives and the path still names its file
    // (current()), that one is given again (one descriptor a file, so that
    // every reader names it alike). Thread-safe.
    static std::shared_ptr<MediaPackage> open(const QString& path);
    ~MediaPackage();
    MediaPackage(const MediaPackage&) = delete;
    MediaPackage& operator=(const MediaPackage&) = delete;

    // True when the opened file is a regular file owned by root or by the
    // calling account that neither its group nor others may write, in a
    // folder (the one it was opened through) of the same kind: then no
    // other account can change its bytes, nor put another file under its
    // name. Checked on the opened descriptors, never on the path again.
    bool safe() const { return m_safe; }
    // "/proc/<pid>/fd/<n>": the held file, openable by this process and by
    // the programs it starts while this object lives.
    QString descriptorPath() const;
    // The held descriptor (owned by this object).
    int descriptor() const { return m_fd; }
    // The path it was opened from.
    const QString& path() const { return m_path; }
    // True while the path names the held file unchanged (device, inode,
    // size, modification and change times): false once the file there was
    // replaced (a download put in its place) or rewritten, and a reader
    // opens the path afresh.
    bool current() const;

    // Whether a file or folder with this owner and mode is one no account
    // but root and euid can write.
    static bool ownedSafely(uid_t owner, mode_t mode, uid_t euid);

private:
    MediaPackage() = default;
    QString m_path;
    int m_fd = -1;
    bool m_safe = false;
};
