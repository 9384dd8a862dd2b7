#pragma once

#include <QString>
#include <QStringList>

// Removes what the suite leaves for the machine's users: every task of the
// task folder's top level (TaskFolder) whose name begins with kTaskPrefix
// (case-sensitively; hidden tasks, tasks of sub-folders and names holding
// the prefix further in are left alone), and the all-users Start-menu entry
// <KnownFolders::commonPrograms()>/Melverin/Melverin Quillary/Melverin Quillary.desktop.
// Only entries of those two folders are removed, and no link on the way is
// followed: a link, folder or other non-file named like a task is not a
// task. Each failed step is logged at ERROR and the rest goes on.
class TaskCleaner {
public:
    static const QString kTaskPrefix;  // "Melverin-Quillary"

    // The names of the tasks to remove (logged as they are looked at).
    static QStringList collectTasks();
    // Removes the named tasks; returns how many were removed.
    static int deleteTasks(const QStringList& names);
    // Removes the Start-menu entry when it is there; true when it is gone.
    static bool deleteShortcut();
    // The entry's path.
    static QString shortcutPath();

    // All three steps.
    static void run();
};
