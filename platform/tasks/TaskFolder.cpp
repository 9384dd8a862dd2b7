#include "tasks/TaskFolder.h"

#include "roots/KnownFolders.h"
#include "tasks/TaskFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

QString kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a link");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

}  // namespace

QString TaskFolder::defaultPath() {
    return QDir::cleanPath(KnownFolders::root() + QStringLiteral("/var/lib/quillary/tasks"));
}

TaskFolder::TaskFolder(const QString& path) : m_path(QDir::cleanPath(path)) {}

bool TaskFolder::isValidName(const QString& name) {
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) return false;
    if (name.toUtf8().size() > 255) return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

QString TaskFolder::statusName(Status status) {
    switch (status) {
    case Status::Ok: return QStringLiteral("OK");
    case Status::NotFound: return QStringLiteral("NOTFOUND");
    case Status::InvalidName: return QStringLiteral("INVALIDNAME");
    case Status::NotATask: return QStringLiteral("NOTATASK");
    case Status::Untrusted: return QStringLiteral("UNTRUSTED");
    case Status::IoError: return QStringLiteral("IOERROR");
    }
    return QStringLiteral("?");
}

TaskFolder::Status TaskFolder::fail(Status status, const QString& text) const {
    m_error = text;
    return status;
}

TaskFolder::Status TaskFolder::openFolder(DirectoryHandle& dir) const {
    int err = 0;
    dir = DirectoryHandle::open(m_path, err);
    if (!dir.isValid()) {
        if (err == ENOENT) return fail(Status::NotFound, QStringLiteral("%1 does not exist").arg(m_path));
        if (err == ELOOP || err == ENOTDIR) return fail(Status::Untrusted, QStringLiteral("%1 is a link or not a folder").arg(m_path));
        return fail(Status::IoError, QStringLiteral("cannot open %1: %2").arg(m_path, errnoText(err)));
    }
    struct stat info {};
    if (!dir.stat(info, err)) return fail(Status::IoError, QStringLiteral("cannot look at %1: %2").arg(m_path, errnoText(err)));
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return fail(Status::Untrusted, QStringLiteral("%1 belongs to uid %2, neither root nor the caller").arg(m_path).arg(info.st_uid));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return fail(Status::Untrusted, QStringLiteral("%1 may be written by other accounts (mode %2)").arg(m_path).arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return Status::Ok;
}

TaskFolder::Status TaskFolder::create() {
    if (!QFileInfo(m_path).isSymLink() && !QDir(m_path).exists()) {
        const mode_t old = ::umask(022);
        const bool made = QDir().mkpath(m_path);
        ::umask(old);
        if (!made) return fail(Status::IoError, QStringLiteral("cannot make %1").arg(m_path));
    }
    DirectoryHandle dir;
    return openFolder(dir);
}

TaskFolder::Status TaskFolder::readEntry(const DirectoryHandle& dir, const QString& name, ScheduledTask& task, QString& why) const {
    struct stat info {};
    int err = 0;
    if (!dir.statEntry(name, info, err)) {
        why = err == ENOENT ? QStringLiteral("no such task") : errnoText(err);
        return err == ENOENT ? Status::NotFound : Status::IoError;
    }
    if (!S_ISREG(info.st_mode)) {
        why = kindOf(info.st_mode);
        return Status::NotATask;
    }
    struct stat folder {};
    dir.stat(folder, err);
    if (info.st_uid != 0 && info.st_uid != folder.st_uid) {
        why = QStringLiteral("belongs to uid %1, not to the folder's owner").arg(info.st_uid);
        return Status::NotATask;
    }
    const int fd = dir.openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, err);
    if (fd < 0) {
        why = err == ELOOP ? QStringLiteral("a link") : errnoText(err);
        return err == ELOOP ? Status::NotATask : Status::IoError;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino) {
        ::close(fd);
        why = QStringLiteral("changed while it was read");
        return Status::NotATask;
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            why = errnoText(err);
            return Status::IoError;
        }
        if (n == 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > TaskFile::kMaxBytes) {
            ::close(fd);
            why = QStringLiteral("larger than %1 bytes").arg(TaskFile::kMaxBytes);
            return Status::NotATask;
        }
    }
    ::close(fd);
    QString parseError;
    if (!TaskFile::parse(bytes, task, &parseError)) {
        why = QStringLiteral("does not read as a task: ") + parseError;
        return Status::NotATask;
    }
    return Status::Ok;
}

TaskFolder::Status TaskFolder::registerTask(const QString& name, const ScheduledTask& task) {
    if (!isValidName(name)) return fail(Status::InvalidName, QStringLiteral("not a task name"));
    DirectoryHandle dir;
    const Status opened = openFolder(dir);
    if (opened != Status::Ok) return opened;
    struct stat info {};
    int err = 0;
    if (dir.statEntry(name, info, err) && !S_ISREG(info.st_mode))
        return fail(Status::NotATask, QStringLiteral("%1 is %2").arg(dir.pathOf(name), kindOf(info.st_mode)));
    const QString temp = QStringLiteral(".%1.new-%2").arg(name).arg(::getpid());
    if (temp.toUtf8().size() > 255) return fail(Status::InvalidName, QStringLiteral("the task name is too long"));
    dir.removeFile(temp, err);
    const int fd = dir.openFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, err);
    if (fd < 0) return fail(Status::IoError, QStringLiteral("cannot write %1: %2").arg(dir.pathOf(temp), errnoText(err)));
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, TaskFile::serialize(task)) && ::fsync(fd) == 0;
    err = errno;
    ::close(fd);
    int ignored = 0;
    if (!written) {
        dir.removeFile(temp, ignored);
        return fail(Status::IoError, QStringLiteral("cannot write %1: %2").arg(dir.pathOf(temp), errnoText(err)));
    }
    if (!dir.rename(temp, name, err)) {
        dir.removeFile(temp, ignored);
        return fail(Status::IoError, QStringLiteral("cannot replace %1: %2").arg(dir.pathOf(name), errnoText(err)));
    }
    return Status::Ok;
}

TaskFolder::Status TaskFolder::tasks(QList<Entry>& entries, bool includeHidden, QStringList* skipped) const {
    entries.clear();
    if (skipped) skipped->clear();
    DirectoryHandle dir;
    const Status opened = openFolder(dir);
    if (opened != Status::Ok) return opened;
    // The listing reads its own descriptor of the same folder.
    const int listFd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return fail(Status::IoError, QStringLiteral("cannot list %1: %2").arg(m_path, errnoText(errno)));
    DIR* stream = ::fdopendir(listFd);
    if (!stream) {
        const int err = errno;
        ::close(listFd);
        return fail(Status::IoError, QStringLiteral("cannot list %1: %2").arg(m_path, errnoText(err)));
    }
    QStringList names;
    int looked = 0;
    bool tooMany = false;
    errno = 0;
    while (struct dirent* item = ::readdir(stream)) {
        const QByteArray raw(item->d_name);
        if (raw == "." || raw == "..") continue;
        if (++looked > kMaxEntries) {
            tooMany = true;
            break;
        }
        const QString name = QString::fromUtf8(raw);
        if (name.toUtf8() != raw || !isValidName(name)) {
            // The folder's own temporary files are not worth a line.
            if (!raw.startsWith('.') && skipped) *skipped << QStringLiteral("%1: not a task name").arg(name);
            continue;
        }
        names << name;
    }
    ::closedir(stream);
    if (tooMany && skipped) *skipped << QStringLiteral("more than %1 entries: the rest were not looked at").arg(kMaxEntries);
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        Entry entry;
        entry.name = name;
        QString why;
        const Status status = readEntry(dir, name, entry.task, why);
        if (status == Status::NotFound) continue;  // removed meanwhile
        if (status != Status::Ok) {
            if (skipped) *skipped << QStringLiteral("%1: %2").arg(name, why);
            continue;
        }
        if (entry.task.hidden && !includeHidden) continue;
        entries << entry;
    }
    return Status::Ok;
}

TaskFolder::Status TaskFolder::readTask(const QString& name, ScheduledTask& task) const {
    if (!isValidName(name)) return fail(Status::InvalidName, QStringLiteral("not a task name"));
    DirectoryHandle dir;
    const Status opened = openFolder(dir);
    if (opened != Status::Ok) return opened;
    QString why;
    const Status status = readEntry(dir, name, task, why);
    if (status != Status::Ok) return fail(status, QStringLiteral("%1: %2").arg(dir.pathOf(name), why));
    return Status::Ok;
}

TaskFolder::Status TaskFolder::deleteTask(const QString& name) {
    if (!isValidName(name)) return fail(Status::InvalidName, QStringLiteral("not a task name"));
    DirectoryHandle dir;
    const Status opened = openFolder(dir);
    if (opened != Status::Ok) return opened;
    struct stat info {};
    int err = 0;
    if (!dir.statEntry(name, info, err)) {
        if (err == ENOENT) return fail(Status::NotFound, QStringLiteral("%1: no such task").arg(dir.pathOf(name)));
        return fail(Status::IoError, QStringLiteral("%1: %2").arg(dir.pathOf(name), errnoText(err)));
    }
    if (!S_ISREG(info.st_mode))
        return fail(Status::NotATask, QStringLiteral("%1 is %2").arg(dir.pathOf(name), kindOf(info.st_mode)));
    if (::unlinkat(dir.fd(), name.toUtf8().constData(), 0) != 0) {
        err = errno;
        if (err == ENOENT) return fail(Status::NotFound, QStringLiteral("%1: no such task").arg(dir.pathOf(name)));
        return fail(Status::IoError, QStringLiteral("cannot remove %1: %2").arg(dir.pathOf(name), errnoText(err)));
    }
    return Status::Ok;
}
