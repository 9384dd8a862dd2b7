/*
 * Ties each downloaded file to the size and SHA-256 it had when recorded. Record and Matches both
 * get their values from Digest, so the two sides are computed alike. The INI section is the path
 * exactly as passed in, so Record, Matches and Forget must be given the same spelling of it. With
 * an empty folder m_file stays empty: Record and Matches then return false and Forget does
 * nothing.
 */
#include "web/DownloadDigestStore.h"

#include "profileini/ProfileIni.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

}  // namespace

DownloadDigestStore::DownloadDigestStore(const std::wstring& folder)
{
    if (!folder.empty()) m_file = (qs(folder) + QLatin1String("/Setup_WIDownload.digest")).toStdWString();
}

bool DownloadDigestStore::Digest(const std::wstring& path, std::string& hex, uint64_t& size)
{
    // Opened once without following a link (and without waiting on a FIFO);
    // the checks and the hash work on that one descriptor, so nothing swapped
    // in after the check is read.
    const QByteArray native = QFile::encodeName(qs(path));
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    // From here the QFile owns the descriptor and closes it when it is destroyed, so the returns
    // further down need no close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return false;
    hex = hash.result().toHex().toStdString();
    size = uint64_t(file.size());
    return true;
}

bool DownloadDigestStore::Record(const std::wstring& path)
{
    if (m_file.empty()) return false;
    std::string hex;
    uint64_t size = 0;
    if (!Digest(path, hex, size)) return false;
    const QString file = qs(m_file), section = qs(path);
    // If the second write fails, a new section holds SIZE alone; Matches turns it down by the
    // length of the missing hash.
    return ProfileIni::writeString(file, section, QStringLiteral("SIZE"), QString::number(size))
        && ProfileIni::writeString(file, section, QStringLiteral("SHA256"), QString::fromStdString(hex));
}

bool DownloadDigestStore::Matches(const std::wstring& path, uint64_t expectedSize) const
{
    if (m_file.empty()) return false;
    const QString file = qs(m_file), section = qs(path);
    bool ok = false;
    const uint64_t recordedSize = ProfileIni::getString(file, section, QStringLiteral("SIZE"), QString()).toULongLong(&ok);
    const QString recordedHash = ProfileIni::getString(file, section, QStringLiteral("SHA256"), QString()).toLower();
    // A missing record reads as empty strings and ends here, before the file is hashed. 64 is the
    // length of a SHA-256 in hex.
    if (!ok || recordedHash.size() != 64) return false;
    std::string hex;
    uint64_t size = 0;
    if (!Digest(path, hex, size)) return false;
    // An expectedSize of 0 means unknown: with 500 recorded and found, 0 goes on to the hash,
    // while 600 fails.
    if (size != recordedSize || (expectedSize > 0 && size != expectedSize)) return false;
    return QString::fromStdString(hex) == recordedHash;
}

void DownloadDigestStore::Forget(const std::wstring& path)
{
    if (!m_file.empty()) ProfileIni::deleteSection(qs(m_file), qs(path));
}
