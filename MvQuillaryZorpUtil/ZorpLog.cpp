/*
 * Creates, fills and closes the call log around one piece of state, the descriptor m_fd, which is
 * -1 while the log is closed. Opening prepares the folder, creates the file and checks it before a
 * line can be written. Writing without a descriptor does nothing, so callers need not know whether
 * opening worked.
 */
#include "ZorpLog.h"

#include "encoding/Utf16Codec.h"
#include "files/OwnedFolder.h"
#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ZorpLog::~ZorpLog() { close(); }

QString ZorpLog::path() { return KnownFolders::userTempFolder() + QStringLiteral("/Setup_Zorp.log"); }

bool ZorpLog::open() {
    close();
    if (OwnedFolder::prepare(KnownFolders::userTempFolder(), OwnedFolder::Access::Private) ==
        OwnedFolder::Status::Refused)
        return false;
    const QByteArray file = QFile::encodeName(path());
    m_fd = ::open(file.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) return false;
    struct stat info {};
    // The mode given to open() counts only for a newly created file. One that already existed
    // keeps its owner and mode, so both are checked on the descriptor itself, and a differing mode
    // is set to 0600.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 07777) != 0600 && ::fchmod(m_fd, 0600) != 0)) {
        close();
        return false;
    }
    return true;
}

void ZorpLog::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void ZorpLog::write(const QStringList& arguments) {
    if (m_fd < 0) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDate d = now.date();
    const QTime t = now.time();
    QString line = QStringLiteral("%1/%2/%3; %4:%5:%6; ")
                       .arg(d.month()).arg(d.day()).arg(d.year()).arg(t.hour()).arg(t.minute()).arg(t.second());
    for (const QString& argument : arguments) line += argument + QLatin1Char(';');
    line += QStringLiteral("\r\n");
    const QByteArray bytes = Utf16Codec::encodeUtf16LE(line, false);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part of the bytes, so the loop goes on with the rest. An error drops
    // the remainder of the line without telling the caller.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
        if (written <= 0) return;
        data += written;
        left -= written;
    }
}

QString ZorpLog::maskedUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return url.isEmpty() ? url : QStringLiteral("***");
    QString shown = parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (parsed.hasQuery() || parsed.hasFragment()) shown += QStringLiteral("?***");
    return shown;
}
