#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// An open folder that files are then found, made, opened, renamed and
// removed in by name, relative to the open descriptor (openat and its kin),
// so that a folder or name another account swaps for a link afterwards
// changes nothing of what the holder touches. Names are single entries of
// the folder: no "/", no ".", no "..", never empty. Nothing here follows a
// link in the last step: a link where a name is expected fails with ELOOP,
// also a dangling one when a file is to be created. Move-only; the
// descriptor closes with the object. Errors are errno values.
class DirectoryHandle {
public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // Opens the folder at path; the last step of the path must not be a link
    // (earlier steps resolve as the calling thread's identity resolves them).
    static DirectoryHandle open(const QString& path, int& error);
    // Opens the folder at the absolute path one step at a time from "/",
    // each step relative to the folder opened before it, so that no step
    // goes through a link another account owns: a link before the last step
    // is followed only when root owns it (as /var/run is); any other link,
    // and a link in the last step, fails with ELOOP.
    // EINVAL for a relative path or one with "." or ".." steps.
    static DirectoryHandle openStepwise(const QString& path, int& error);

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The path the folder was opened as (for messages and for handing the
    // place to others; it may no longer name this folder).
    QString path() const { return m_path; }
    // The path of name inside the folder as opened.
    QString pathOf(const QString& name) const;

    // True for a name that is a single entry of a folder.
    static bool isPlainName(const QString& name);

    // What the folder itself is now (fstat).
    bool stat(struct stat& info, int& error) const;
    // What name is, not following a link (fstatat, AT_SYMLINK_NOFOLLOW);
    // false with ENOENT when nothing has that name.
    bool statEntry(const QString& name, struct stat& info, int& error) const;
    bool exists(const QString& name) const;

    // Makes the folder name (mkdirat); created says whether this call made
    // it (false when it existed, which is not an error).
    bool makeFolder(const QString& name, mode_t mode, bool& created, int& error) const;
    // Opens the sub-folder name; a link there fails.
    DirectoryHandle openFolder(const QString& name, int& error) const;
    // Opens the file name with flags (O_NOFOLLOW and O_CLOEXEC are added) and
    // mode for a new one; -1 on failure. The caller owns the descriptor.
    int openFile(const QString& name, int flags, mode_t mode, int& error) const;
    // Renames from to to inside this folder, replacing to (renameat).
    bool rename(const QString& from, const QString& to, int& error) const;
    // Removes the file (not a folder) name; true when it is gone, also when
    // it was not there.
    bool removeFile(const QString& name, int& error) const;

private:
    DirectoryHandle(int fd, const QString& path) : m_fd(fd), m_path(path) {}
    void close();

    int m_fd = -1;
    QString m_path;
};
