#pragma once

#include <QString>

// A copy of a checked package, made from the descriptor the check read (never
// from its path again) into a folder of its own: made new (mkdtemp: mode
// 0700, owned by this account, never an existing folder or a link) inside a
// private parent. The installer program is handed the copy, so a package
// swapped at its first path after the check is not what gets installed.
// The copy and its folder go when the object goes. Not copyable.
class PrivatePackageCopy {
public:
    PrivatePackageCopy() = default;
    ~PrivatePackageCopy();
    PrivatePackageCopy(const PrivatePackageCopy&) = delete;
    PrivatePackageCopy& operator=(const PrivatePackageCopy&) = delete;

    // Copies everything fd holds (read from offset 0, whatever its position)
    // to <new folder in parent>/<name> (a plain file name, mode 0600). False
    // with error set when the folder or the copy cannot be made; nothing is
    // left behind then.
    bool make(int fd, const QString& parent, const QString& name, QString* error);

    // The copy's path; empty before make() succeeded.
    QString path() const { return m_path; }

private:
    void remove();

    int m_folderFd = -1;
    QString m_folder;
    QString m_name;
    QString m_path;
};
