#pragma once

#include "files/DirectoryHandle.h"
#include "tasks/ScheduledTask.h"

#include <QList>
#include <QString>
#include <QStringList>

// The scheduled tasks of the machine: one folder of task files, by default
// <KnownFolders::root()>/var/lib/quillary/tasks (defaultPath()). A task is a
// regular file of that folder whose name is the task's name and whose
// content is a TaskFile; sub-folders are task folders of their own and are
// not part of this folder's tasks. Whoever may write the folder registers
// tasks (registerTask: the service, an installer, a test); the folder
// belongs to root (or to the calling account) and is writable by no one
// else, so what it holds can be trusted.
//
// Nothing here follows a link: the folder is opened without following a
// link in its last step, and entries are looked at, read and removed
// relative to it (DirectoryHandle), never through another path. A link,
// FIFO, device or folder named like a task is not a task: it is listed as
// skipped and never read, followed or removed.
class TaskFolder {
public:
    enum class Status {
        Ok,
        NotFound,     // the folder or the task does not exist
        InvalidName,  // not a task name (see isValidName)
        NotATask,     // the entry is a link, a folder or another non-file,
                      // belongs to another account, or does not read as a task
        Untrusted,    // the folder is a link, not a folder, belongs to another
                      // account than root or the caller, or others may write it
        IoError,      // reading, writing or removing failed (errorString says why)
    };

    struct Entry {
        QString name;
        ScheduledTask task;
    };

    // Most entries of the folder looked at by one listing.
    static const int kMaxEntries = 10000;

    static QString defaultPath();
    explicit TaskFolder(const QString& path = defaultPath());

    QString path() const { return m_path; }

    // True for a task name: 1 to 200 characters, none of them "/", "\" or a
    // control character, not beginning with "." (files of that form are the
    // folder's own temporary files).
    static bool isValidName(const QString& name);

    // Makes the folder when it is missing (mode 0755, with missing parents);
    // Untrusted for an existing one that fails the checks above.
    Status create();

    // Writes the task's file, replacing a task of that name whole (written
    // beside it and renamed; mode 0644). NotATask when something that is
    // not a task file has the name.
    Status registerTask(const QString& name, const ScheduledTask& task);

    // The tasks of this folder, sorted by name; hidden tasks only when
    // includeHidden. Entries that are not tasks (links, folders, FIFOs,
    // files of other accounts, larger than TaskFile::kMaxBytes or not
    // reading as a task, bad names) are left out; skipped (when given) gets
    // one line for each: its name and why. At most kMaxEntries entries are
    // looked at; the rest are left out with a line in skipped.
    Status tasks(QList<Entry>& entries, bool includeHidden, QStringList* skipped = nullptr) const;

    // One task by name.
    Status readTask(const QString& name, ScheduledTask& task) const;

    // Removes the task's file. NotFound when there is none; NotATask (and
    // nothing is removed) when the name is a link, folder or other non-file.
    Status deleteTask(const QString& name);

    // What went wrong in the last call that did not return Ok.
    QString errorString() const { return m_error; }
    static QString statusName(Status status);

private:
    // Opens the folder and checks it is trustworthy.
    Status openFolder(DirectoryHandle& dir) const;
    // Reads the entry name of dir as a task.
    Status readEntry(const DirectoryHandle& dir, const QString& name, ScheduledTask& task, QString& why) const;
    Status fail(Status status, const QString& text) const;

    QString m_path;
    mutable QString m_error;
};
