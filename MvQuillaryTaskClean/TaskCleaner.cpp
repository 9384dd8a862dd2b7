#include "TaskCleaner.h"

#include "Logging.h"
#include "files/DirectoryHandle.h"
#include "roots/KnownFolders.h"
#include "tasks/TaskFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

const QString TaskCleaner::kTaskPrefix = QStringLiteral("Melverin-Quillary");

namespace {

const QStringList kShortcutFolders = {QStringLiteral("Melverin"), QStringLiteral("Melverin Quillary")};
const QString kShortcutFile = QStringLiteral("Melverin Quillary.desktop");

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString TaskCleaner::shortcutPath() {
    return KnownFolders::commonPrograms() + QLatin1Char('/') + kShortcutFolders.join(QLatin1Char('/')) + QLatin1Char('/') +
           kShortcutFile;
}

QStringList TaskCleaner::collectTasks() {
    TaskFolder folder;
    QList<TaskFolder::Entry> entries;
    QStringList skipped;
    const TaskFolder::Status status = folder.tasks(entries, false, &skipped);
    if (status == TaskFolder::Status::NotFound) {
        QYLOG(ERROR, QStringLiteral("No Tasks are currently running"));
        return {};
    }
    if (status != TaskFolder::Status::Ok) {
        QYLOG(ERROR, QStringLiteral("Cannot get Root Folder pointer: ") + folder.errorString());
        return {};
    }
    for (const QString& line : skipped) QYLOG(ERROR, QStringLiteral("Cannot get the registered task item: ") + line);
    if (entries.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("No Tasks are currently running"));
        return {};
    }
    QYLOG(DEBUG, QStringLiteral("Number of Tasks : %1").arg(entries.size()));
    QStringList names;
    for (const TaskFolder::Entry& entry : entries) {
        QYLOG(DEBUG, QStringLiteral("Task Name: %1").arg(entry.name));
        if (entry.name.startsWith(kTaskPrefix, Qt::CaseSensitive)) names << entry.name;
    }
    return names;
}

int TaskCleaner::deleteTasks(const QStringList& names) {
    TaskFolder folder;
    int removed = 0;
    for (const QString& name : names) {
        const TaskFolder::Status status = folder.deleteTask(name);
        if (status == TaskFolder::Status::Ok) {
            QYLOG(INFO, QStringLiteral("Deleted the task %1").arg(name));
            ++removed;
        } else if (status == TaskFolder::Status::Untrusted) {
            QYLOG(ERROR, QStringLiteral("Cannot get Root folder pointer: ") + folder.errorString());
            break;
        } else {
            QYLOG(ERROR, QStringLiteral("Cannot delete the task %1: %2").arg(name, folder.errorString()));
        }
    }
    return removed;
}

bool TaskCleaner::deleteShortcut() {
    int err = 0;
    DirectoryHandle dir = DirectoryHandle::open(KnownFolders::commonPrograms(), err);
    for (const QString& name : kShortcutFolders) {
        if (!dir.isValid()) break;
        dir = dir.openFolder(name, err);
    }
    if (!dir.isValid()) {
        if (err == ENOENT) return true;  // no entry: nothing to do
        QYLOG(ERROR, QStringLiteral("Cannot open the shortcut's folder of %1: %2").arg(shortcutPath(), errnoText(err)));
        return false;
    }
    struct stat info {};
    if (!dir.statEntry(kShortcutFile, info, err)) {
        if (err == ENOENT) return true;
        QYLOG(ERROR, QStringLiteral("Cannot look at the shortcut %1: %2").arg(shortcutPath(), errnoText(err)));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        QYLOG(ERROR, QStringLiteral("The shortcut %1 is a folder; left alone").arg(shortcutPath()));
        return false;
    }
    if (!dir.removeFile(kShortcutFile, err)) {
        QYLOG(ERROR, QStringLiteral("Cannot delete the shortcut %1: %2").arg(shortcutPath(), errnoText(err)));
        return false;
    }
    QYLOG(INFO, QStringLiteral("Deleted the shortcut %1").arg(shortcutPath()));
    return true;
}

void TaskCleaner::run() {
    deleteTasks(collectTasks());
    deleteShortcut();
}
