#include "files/OwnedFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

mode_t modeOf(OwnedFolder::Access access) { return access == OwnedFolder::Access::OthersMayEnter ? 0755 : 0700; }

void setNote(QString* note, const QString& text) {
    if (note) *note = text;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool makeFolder(OwnedFolder::Access access, const QByteArray& path, QString* note) {
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());
    if (::mkdir(path.constData(), modeOf(access)) != 0 && errno != EEXIST) {
        setNote(note, QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(path), errnoText(errno)));
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        setNote(note, QStringLiteral("cannot look at %1: %2").arg(QFile::decodeName(path), errnoText(errno)));
        return false;
    }
    // The umask may have taken bits off; a folder made meanwhile by someone
    // else fails the check below and is not touched.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) != modeOf(access))
        ::chmod(path.constData(), modeOf(access));
    if (::lstat(path.constData(), &info) != 0 || !OwnedFolder::failureOf(info, access).isEmpty()) {
        setNote(note, QStringLiteral("%1 was taken by another account while it was made").arg(QFile::decodeName(path)));
        return false;
    }
    return true;
}

}  // namespace

bool OwnedFolder::isTrusted(const QString& folder, Access access, QString* why) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        setNote(why, errnoText(errno));
        return false;
    }
    const QString failure = OwnedFolder::failureOf(info, access);
    setNote(why, failure);
    return failure.isEmpty();
}

OwnedFolder::Status OwnedFolder::prepare(const QString& folder, Access access, QString* note) {
    // Servers of one process start on threads of their own: one at a time
    // looks at the folder, so none moves aside a folder another just made.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    setNote(note, QString());
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT) {
            setNote(note, QStringLiteral("cannot look at %1: %2").arg(folder, errnoText(errno)));
            return Status::Refused;
        }
        return makeFolder(access, path, note) ? Status::Ready : Status::Refused;
    }
    const QString failure = OwnedFolder::failureOf(info, access);
    if (failure.isEmpty()) return Status::Ready;
    // Whoever planted it keeps what is inside; the caller's files go into a new folder.
    const QString aside = folder + QStringLiteral(".untrusted-%1").arg(QDateTime::currentMSecsSinceEpoch());
    if (::rename(path.constData(), QFile::encodeName(aside).constData()) != 0) {
        setNote(note, QStringLiteral("%1 is not safe (%2) and cannot be moved aside: %3")
                          .arg(folder, failure, errnoText(errno)));
        return Status::Refused;
    }
    QString made;
    if (!makeFolder(access, path, &made)) {
        setNote(note, QStringLiteral("%1 was not safe (%2) and was moved to %3, but %4").arg(folder, failure, aside, made));
        return Status::Refused;
    }
    setNote(note, QStringLiteral("%1 was not safe (%2); it was moved to %3 and made anew").arg(folder, failure, aside));
    return Status::Replaced;
}

QString OwnedFolder::failureOf(const struct stat& info, Access access) {
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is not a folder");
    const uid_t self = ::geteuid();
    const bool shared = access == Access::OthersMayEnter;
    const bool ownerOk = shared ? (info.st_uid == 0 || info.st_uid == self) : info.st_uid == self;
    if (!ownerOk) return QStringLiteral("it belongs to uid %1").arg(info.st_uid);
    if (info.st_mode & (shared ? 022 : 077))
        return QStringLiteral("its mode %1 lets other accounts in").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}
