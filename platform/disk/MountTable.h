#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The mounts the kernel reports for this process (/proc/self/mountinfo), the
// Linux counterpart of the machine's list of volumes. A recorded table can
// stand in for the kernel's: <root>/proc/self/mountinfo is read instead when
// it exists (root = KnownFolders::root()), so any arrangement of drives can
// be set up without mounting anything.
class MountTable {
public:
    struct Entry {
        int id = -1;            // the mount's id (as /proc/<pid>/fdinfo names it); -1 when not a number
        unsigned major = 0;     // device number of the file system (0 for virtual ones)
        unsigned minor = 0;
        QString root;           // the folder of the file system seen at the mount point ("/" for all of it)
        QString mountPoint;     // absolute, unescaped
        QString fsType;         // "ext4", "nfs4", "fuse.sshfs", ...
        QString source;         // "/dev/sda1", "server:/export", "tmpfs", ...
    };

    // Parses mountinfo text: one mount a line, "id parent major:minor root
    // mount-point options [optional fields] - type source super-options",
    // with blanks, tabs, newlines and backslashes written as octal escapes.
    // Lines that do not have that form are skipped. Never fails.
    static QList<Entry> parse(const QByteArray& text);
    // The text of a mountinfo file (which has no size) up to its end, at most
    // limit bytes; empty when it cannot be opened or read.
    static QByteArray readText(const QString& path, qint64 limit);
    // The table of the running system (or the recorded one); false when it
    // cannot be read.
    static bool read(QList<Entry>& entries);
    // The mount that holds path (absolute, already resolved): the entry whose
    // mount point is the longest folder prefix of path, the last mounted one
    // when several share that point (it hides the others). Null when none.
    static const Entry* mountOf(const QList<Entry>& entries, const QString& path);
    // True when folder is path or a folder above it, compared by components.
    static bool isAtOrBelow(const QString& path, const QString& folder);
};
