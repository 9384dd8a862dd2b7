#include "mutex/MutexNames.h"

#include "roots/KnownFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Longest file name we write; leaves room below NAME_MAX (255).
constexpr int MaxFileNameLength = 240;

bool keptAsIs(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '{' || c == '}';
}

bool isDirectoryOf(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString MutexNames::globalFolder() { return KnownFolders::runFolder() + QStringLiteral("/mutex"); }

QString MutexNames::localFolder(uid_t uid) {
    return globalFolder() + QStringLiteral("/local-") + QString::number(uid);
}

QString MutexNames::escape(const QString& bareName) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = bareName.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (keptAsIs(c)) {
            out.append(QLatin1Char(c));
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0xF]));
        }
    }
    if (out.size() + 5 <= MaxFileNameLength) return out + QStringLiteral(".lock");
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest) + QStringLiteral(".hlock");
}

bool MutexNames::placeOf(const QString& name, Place& place) {
    const QString cut = name.left(MaxNameLength);
    static const QString globalPrefix = QStringLiteral("Global\\");
    static const QString localPrefix = QStringLiteral("Local\\");
    QString bare = cut;
    place.global = false;
    if (cut.startsWith(globalPrefix, Qt::CaseInsensitive)) {
        place.global = true;
        bare = cut.mid(globalPrefix.size());
    } else if (cut.startsWith(localPrefix, Qt::CaseInsensitive)) {
        bare = cut.mid(localPrefix.size());
    }
    if (bare.isEmpty()) return false;
    place.folder = place.global ? globalFolder() : localFolder(geteuid());
    place.fileName = escape(bare);
    return true;
}

bool MutexNames::ensureFolder(const Place& place) {
    const QString shared = globalFolder();
    QDir().mkpath(shared);
    struct stat st {};
    if (!isDirectoryOf(shared, st)) return false;
    const QByteArray sharedPath = QFile::encodeName(shared);
    if (geteuid() == 0 && st.st_uid == 0 && (st.st_mode & 07777) != 01777) {
        if (::chmod(sharedPath.constData(), 01777) != 0) return false;
    }
    if (place.global) return true;

    const QByteArray local = QFile::encodeName(place.folder);
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST) return false;
    if (!isDirectoryOf(place.folder, st)) return false;
    return st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}
