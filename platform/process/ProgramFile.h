#pragma once

#include <QString>

// A program file held open so that what is checked is what is started: the
// checks read it through contentPath() and ProcessLauncher starts exactly this
// opened file (fexecve), whatever happens to its path meanwhile. Move-only;
// closes its descriptor when destroyed.
class ProgramFile {
public:
    ProgramFile() = default;
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;
    ProgramFile(ProgramFile&& other) noexcept;
    ProgramFile& operator=(ProgramFile&& other) noexcept;

    // Opens path read-only, close-on-exec, without following a symbolic link
    // in its last component, and accepts it only when it is a regular file
    // that neither its group nor others may write, owned by root or by the
    // calling account. On failure returns false, leaves this closed and sets
    // error: the open errno, ENOEXEC for something that is not a regular file,
    // EPERM for a file that others may change.
    bool open(const QString& path, int& error);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The path it was opened from.
    const QString& path() const { return m_path; }
    // "/proc/self/fd/<fd>": the opened file's content, for checks by path.
    QString contentPath() const;
    void close();

private:
    int m_fd = -1;
    QString m_path;
};
