#include "files/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

namespace {

// Steps of a path made at most below the deepest existing one.
constexpr int kMaxMissingSteps = 64;

}  // namespace

DirectoryHandle FolderPath::openOrMake(const QString& path, mode_t mode, int& error)
{
    error = 0;
    DirectoryHandle folder = DirectoryHandle::openStepwise(path, error);
    if (folder.isValid() || error != ENOENT) return folder;
    QStringList missing;
    QString at = QDir::cleanPath(path);
    while (!folder.isValid() && error == ENOENT && at != QLatin1String("/")) {
        if (missing.size() >= kMaxMissingSteps) {
            error = ENAMETOOLONG;
            return DirectoryHandle();
        }
        missing.prepend(QFileInfo(at).fileName());
        at = QFileInfo(at).absolutePath();
        folder = DirectoryHandle::openStepwise(at, error);
    }
    for (const QString& step : missing) {
        if (!folder.isValid()) break;
        bool created = false;
        if (!folder.makeFolder(step, mode, created, error)) return DirectoryHandle();
        folder = folder.openFolder(step, error);
    }
    return folder;
}
