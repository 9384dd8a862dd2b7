/*
 * Walks a folder with an explicit stack and passes each content file to
 * MvQuillaryUtil::checkSignature, ending at the first failure with its code and path. Links are
 * judged by where they point and are not walked through. m_passed lives as long as the object, so
 * a later Verify on the same object skips files whose stat values are the same as when they
 * passed.
 */
#include "web/WebSourceCheck.h"

#include "MvQuillaryUtil.h"
#include "UnpackedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes by the name alone. Verify applies the folder names only at the top level, but the file
// names at every depth, so a folder called "chk" further down is walked as content.
bool ownFile(const QString& name, bool isDir)
{
    if (isDir)
        return name == QLatin1String("chk") || name == QLatin1String("Markers") || name.startsWith(QLatin1String("MV_"));
    return name == QLatin1String("Setup_WIDownload.info") || name == QLatin1String("Setup_WIDownload.digest")
        || name.endsWith(QLatin1String(".p7s")) || name.endsWith(QLatin1String(".lock"));
}

// The digest the download computed of the file at path as it wrote it,
// when the file (opened without following a link) is that file unchanged;
// else empty.
QByteArray unpackedDigest(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    unsigned char sha256[32];
    const bool known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && UnpackedFiles::sha256(st, sha256);
    ::close(fd);
    return known ? QByteArray(reinterpret_cast<const char*>(sha256), sizeof sha256) : QByteArray();
}

}  // namespace

uint32_t WebSourceCheck::Verify(const std::wstring& folder, std::wstring& failed)
{
    failed.clear();
    // The canonical form is needed because link targets are compared with it by prefix, and those
    // are canonical too. It is empty when the folder does not exist.
    const QString root = QDir(QString::fromStdWString(folder)).canonicalPath();
    if (root.isEmpty()) {
        failed = folder;
        return 2;
    }
    int files = 0;
    struct Level {
        QString path;
        int depth;
    };
    std::vector<Level> todo{{root, 0}};
    while (!todo.empty()) {
        const Level level = todo.back();
        todo.pop_back();
        QDir dir(level.path);
        // Hidden and System bring in dot files and special files such as sockets, so that these
        // reach the checks below instead of being passed over in silence.
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const bool isTop = level.depth == 0;
            QString path = entry.absoluteFilePath();
            // Must come before isDir, which follows links: a link to a folder would otherwise be
            // walked as a folder, possibly in a circle.
            if (entry.isSymLink()) {
                const QString target = entry.canonicalFilePath();
                // A broken link has an empty target and fails. The slashes make the match end at a
                // name: with root /w, the target /web/x is outside, /w/x inside.
                if (target.isEmpty() || !(target + QLatin1Char('/')).startsWith(root + QLatin1Char('/'))) {
                    failed = path.toStdWString();
                    return 5;
                }
                // Its target inside the folder is checked as itself, unless
                // it is one of the downloader's own files.
                const QString relative = target.mid(root.size() + 1);
                // With root /w, the target /w/chk/a gives "chk/a" and first "chk", a folder of the
                // downloader, so the link is refused.
                const QString first = relative.section(QLatin1Char('/'), 0, 0);
                if (ownFile(first, relative.contains(QLatin1Char('/'))) || ownFile(QFileInfo(target).fileName(), false)) {
                    failed = path.toStdWString();
                    return 5;
                }
                continue;
            }
            if (entry.isDir()) {
                if (isTop && ownFile(entry.fileName(), true)) continue;
                // The entries of the root are read at depth 0, so folders at depth 64 are still
                // walked and one at 65 fails.
                if (level.depth + 1 > kMaxDepth) {
                    failed = path.toStdWString();
                    return 5;
                }
                todo.push_back({path, level.depth + 1});
                continue;
            }
            if (ownFile(entry.fileName(), false)) continue;
            if (++files > kMaxFiles) {
                failed = path.toStdWString();
                return 5;
            }
            struct stat st {};
            const QByteArray native = QFile::encodeName(path);
            // Uses lstat so that an entry replaced by a link since the listing is refused.
            if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
                failed = path.toStdWString();
                return 2;
            }
            // A file the download hashed as it unpacked it is checked against
            // that digest, only while the file opened here is that very file,
            // unchanged since (anything else is read again in full).
            const QByteArray digest = unpackedDigest(native);
            const std::string key = native.toStdString();
            // Taken before checkSignature runs, so a change made to the file during the check
            // shows as a difference at the next Verify.
            const Seen now{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                           int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, uint64_t(st.st_dev),
                           uint64_t(st.st_ino)};
            auto it = m_passed.find(key);
            if (it != m_passed.end() && it->second.size == now.size && it->second.mtimeNs == now.mtimeNs
                && it->second.ctimeNs == now.ctimeNs && it->second.dev == now.dev && it->second.ino == now.ino)
                continue;
            const uint32_t code = MvQuillaryUtil::checkSignature(path, digest);
            if (code != 0) {
                m_passed.erase(key);
                failed = path.toStdWString();
                return code;
            }
            m_passed[key] = now;
        }
    }
    return 0;
}
