/*
 * Decides whether a folder or program named in a request lies inside the allowed roots. The
 * constructor gathers the roots, including those added so far with trust; isAllowedFolder compares
 * paths with them as text, and isAllowedProgram uses the same test for absolute paths. The reason
 * pointer may be null.
 */
#include "RequestPathPolicy.h"

#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_trustedLock;
QStringList& trustedFolders() {
    static QStringList folders;
    return folders;
}
void setReason(QString* reason, const QString& text) {
    if (reason) *reason = text;
}
}  // namespace

RequestPathPolicy::RequestPathPolicy(const QString& requestLogFile) {
    if (!requestLogFile.isEmpty()) m_roots << QDir::cleanPath(QFileInfo(requestLogFile).absolutePath());
    m_roots << QDir::cleanPath(KnownFolders::systemDrive() + QStringLiteral("/Melverin"));
    m_roots << QDir::cleanPath(KnownFolders::localAppData() + QStringLiteral("/Melverin/Melverin Download Manager"));
    QMutexLocker guard(&g_trustedLock);
    // A copy: a folder trusted later counts only for policies built afterwards.
    m_roots << trustedFolders();
}

void RequestPathPolicy::trust(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    // Relative folders and the file system root are ignored without notice.
    if (!QDir::isAbsolutePath(clean) || clean == QStringLiteral("/")) return;
    QMutexLocker guard(&g_trustedLock);
    if (!trustedFolders().contains(clean)) trustedFolders() << clean;
}

bool RequestPathPolicy::hasDotElements(const QString& path) {
    // Backslashes count as separators too, so a\..\b is caught, while a name such as "a..b"
    // passes.
    const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QStringLiteral(".") || part == QStringLiteral("..")) return true;
    return false;
}

bool RequestPathPolicy::isAllowedFolder(const QString& path, QString* reason) const {
    if (!path.startsWith(QLatin1Char('/'))) {
        setReason(reason, QStringLiteral("not an absolute folder"));
        return false;
    }
    if (hasDotElements(path)) {
        setReason(reason, QStringLiteral("holds \".\" or \"..\" elements"));
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    for (const QString& root : m_roots) {
        // The slash after the root keeps a sibling out: for root "/d/Melverin", "/d/Melverin/x"
        // passes but "/d/Melverin2/x" does not, and "/d/Melverin/" cleans to the root itself and
        // is refused.
        if (clean.startsWith(root + QLatin1Char('/')) && clean.size() > root.size() + 1) return true;
    }
    setReason(reason, QStringLiteral("outside the download folders"));
    return false;
}

bool RequestPathPolicy::isAllowedProgram(const QString& path, QString* reason) const {
    if (path.startsWith(QLatin1Char('/'))) return isAllowedFolder(path, reason);
    // The colon test keeps out drive prefixes such as "C:".
    if (hasDotElements(path) || path.contains(QLatin1Char(':')) || path.startsWith(QLatin1Char('\\'))) {
        setReason(reason, QStringLiteral("not a plain relative program path"));
        return false;
    }
    return true;
}
