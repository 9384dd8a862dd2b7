#include "ClientIniAccess.h"

#include "process/FileSystemIdentity.h"
#include "process/UserAccount.h"
#include "encoding/Utf16Codec.h"
#include "files/BoundedFileReader.h"
#include "profileini/IniDocument.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The buffer a profile-string read fills, terminating zero included.
constexpr int kReadBufferChars = 512;

// One pair of matching surrounding quotes (" or ') comes off, as profile
// strings are read.
QString unquoted(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.at(0);
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.endsWith(first))
            return value.mid(1, value.size() - 2);
    }
    return value;
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

bool inGroups(gid_t gid, const UserAccount& account) {
    return gid == account.gid || std::find(account.groups.begin(), account.groups.end(), gid) != account.groups.end();
}

// Mode-bit check as the kernel makes it for an account: the owner's bits for
// the owner, else the group's bits for a member, else the others' bits.
bool mayWrite(const struct stat& info, uid_t uid) {
    if (uid == 0 || info.st_uid == uid) return true;
    UserAccount account;
    int error = 0;
    if (!UserAccount::lookup(uid, account, error)) return (info.st_mode & S_IWOTH) != 0;
    if (inGroups(info.st_gid, account)) return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

// Takes the file-system identity of uid for the calling thread while it
// lives. A service that is not root keeps its own, which never exceeds
// what it may do anyway; ok() is false when the identity could not be taken.
class ActingAs {
public:
    explicit ActingAs(uid_t uid) {
        UserAccount account;
        int code = 0;
        if (!UserAccount::lookup(uid, account, code)) {
            m_ok = ::geteuid() == uid;
            return;
        }
        m_ok = m_identity.assume(account, code) || code == EPERM;
    }
    bool ok() const { return m_ok; }

private:
    FileSystemIdentity m_identity;
    bool m_ok = false;
};

}  // namespace

ClientIniAccess::PathCheck ClientIniAccess::checkPath(const QString& path, uid_t uid, QString* canonicalPath) {
    if (canonicalPath) canonicalPath->clear();
    if (path.trimmed().isEmpty()) return PathCheck::Missing;
    const ActingAs client(uid);
    if (!client.ok()) return PathCheck::NotWritable;
    const QString mapped = KnownFolders::fromWindowsPath(path);
    if (!QFileInfo::exists(mapped)) return PathCheck::Missing;
    const QString canonical = QFileInfo(mapped).canonicalFilePath();
    if (canonical.isEmpty()) return PathCheck::Missing;
    struct stat info;
    // The canonical path holds no link any more; lstat makes sure of it.
    if (::lstat(QFile::encodeName(canonical).constData(), &info) != 0) return PathCheck::Missing;
    if (!S_ISREG(info.st_mode) || !mayWrite(info, uid)) return PathCheck::NotWritable;
    if (canonicalPath) *canonicalPath = canonical;
    return PathCheck::Writable;
}

QString ClientIniAccess::read(const QString& file, uid_t uid, const QString& section, const QString& key,
                              const QString& defaultValue, qint64 maxBytes) {
    QString value = defaultValue;
    int end = value.size();
    while (end > 0 && value.at(end - 1).isSpace()) --end;
    value.truncate(end);
    QByteArray bytes;
    {
        const ActingAs client(uid);
        // A FIFO, a device, a link swapped in for the file or a file beyond
        // the bound gives the default: it neither holds nor exhausts the service.
        if (!client.ok() || BoundedFileReader::read(file, maxBytes, bytes) != BoundedFileReader::Result::Read)
            return value.left(kReadBufferChars - 1);
    }
    QString raw;
    if (IniDocument::parse(Utf16Codec::decode(bytes).text).rawValue(section, key, raw)) value = unquoted(raw);
    return value.left(kReadBufferChars - 1);
}

bool ClientIniAccess::write(const QString& file, uid_t uid, const QString& section, const QString& key,
                            const QString& value, QString* error) {
    QString canonical;
    if (checkPath(file, uid, &canonical) != PathCheck::Writable || canonical != file) {
        setError(error, QStringLiteral("%1 is not a file the client's account may write").arg(file));
        return false;
    }
    UserAccount account;
    int code = 0;
    if (!UserAccount::lookup(uid, account, code)) {
        setError(error, QStringLiteral("no account for uid %1: %2").arg(uid).arg(QString::fromLocal8Bit(std::strerror(code))));
        return false;
    }
    // Written with the account's file identity, so the kernel checks the
    // write as it would check the client's own and the new file is the
    // client's. A service that is not root cannot take another identity; it
    // then writes with its own, which never exceeds what it may do anyway.
    FileSystemIdentity identity;
    if (!identity.assume(account, code) && code != EPERM) {
        setError(error, QStringLiteral("cannot act as uid %1: %2").arg(uid).arg(QString::fromLocal8Bit(std::strerror(code))));
        return false;
    }
    const bool written = ProfileIni::writeString(file, section, key, value, ProfileIni::NewFileEncoding::Utf8, error);
    identity.revert(code);
    return written;
}
