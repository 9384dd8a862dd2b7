#include "ExtractHelper.h"

#include "Logging.h"
#include "files/DirectoryTree.h"
#include "files/FolderPath.h"
#include "files/OwnedFolder.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int kMaxBaseName = 255;

struct ReaderFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// A destination written the Windows way ("C:\...", "%SystemDrive%\...",
// "\\server\share") stands for its place on this system.
QString localFolder(const QString& destination) {
    static const QRegularExpression windowsForm(QStringLiteral(R"(^([A-Za-z]:|\\\\|%))"));
    return windowsForm.match(destination).hasMatch() ? KnownFolders::fromWindowsPath(destination) : destination;
}

// The entry name as a path below the destination, or empty when it is
// absolute or climbs out with "..". Backslashes count as separators, as they
// do in archives made on Windows.
QString relativeInside(const QString& name) {
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch()) return QString();
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) return QString();
        if (part != QLatin1String(".")) kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

// True when a symbolic link at relativePath with target stays in the folder.
bool linkStaysInside(const QString& relativePath, const QString& target) {
    if (target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('\\'))) return false;
    QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeLast();
    int depth = int(parts.size());
    for (const QString& part : QString(target).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (--depth < 0) return false;
        } else if (part != QLatin1String(".")) {
            ++depth;
        }
    }
    return true;
}

QString entryName(struct archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    const char* local = archive_entry_pathname(entry);
    return local ? QFile::decodeName(local) : QString();
}

// Unpacks the archive into the current folder of the calling thread: every
// path given to the writer is relative, so it is resolved from the folder
// the thread stands in, whatever its path names by now.
class Extraction {
public:
    // The archive is read from fd; archive and base (the folder's path) only
    // name them in messages.
    Extraction(const QString& archive, const QString& base, int fd) : m_archive(archive), m_base(base), m_fd(fd) {}

    bool run(QString* error) {
        std::unique_ptr<struct archive, ReaderFree> reader(archive_read_new());
        std::unique_ptr<struct archive, WriterFree> writer(archive_write_disk_new());
        archive_read_support_format_all(reader.get());
        archive_read_support_filter_all(reader.get());
        // Absolute names are refused by relativeInside() with a clear text
        // before the writer sees them; the writer's own checks stay as a
        // second guard.
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                         ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                         ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
        if (archive_read_open_fd(reader.get(), m_fd, 64 * 1024) != ARCHIVE_OK) {
            fail(QStringLiteral("cannot open %1: %2").arg(m_archive, archiveError(reader.get())));
            *error = m_error;
            return false;
        }
        int entries = 0;
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                fail(QStringLiteral("damaged archive %1: %2").arg(m_archive, archiveError(reader.get())));
                break;
            }
            ++entries;
            if (!prepare(entry)) continue;
            if (!writeEntry(reader.get(), writer.get(), entry)) break;
        }
        archive_write_close(writer.get());
        if (entries == 0 && m_error.isEmpty()) fail(QStringLiteral("no entries in %1").arg(m_archive));
        *error = m_error;
        return m_error.isEmpty();
    }

private:
    static QString archiveError(struct archive* a) {
        const char* text = archive_error_string(a);
        return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
    }

    void fail(const QString& text) {
        QYLOG(ERROR, QStringLiteral("ExtractHelper::extract: ") + text);
        if (m_error.isEmpty()) m_error = text;
    }

    // Checks the entry's name and links and points them into the folder.
    bool prepare(struct archive_entry* entry) {
        const QString name = entryName(entry);
        const QString relative = relativeInside(name);
        if (relative.isEmpty()) {
            if (!name.isEmpty() && QDir::cleanPath(name) == QLatin1String(".")) return false;  // the folder itself
            fail(QStringLiteral("refused entry \"%1\": it would be written outside %2").arg(name, m_base));
            return false;
        }
        if (const char* target = archive_entry_symlink(entry)) {
            if (!linkStaysInside(relative, QFile::decodeName(target))) {
                fail(QStringLiteral("refused link \"%1\" to \"%2\": it leads outside %3")
                         .arg(name, QFile::decodeName(target), m_base));
                return false;
            }
        }
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString linked = relativeInside(QFile::decodeName(hardlink));
            if (linked.isEmpty()) {
                fail(QStringLiteral("refused link \"%1\" to \"%2\": it leads outside %3")
                         .arg(name, QFile::decodeName(hardlink), m_base));
                return false;
            }
            archive_entry_copy_hardlink(entry, QFile::encodeName(linked).constData());
        }
        archive_entry_copy_pathname(entry, QFile::encodeName(relative).constData());
        return true;
    }

    // Writes one entry; false when reading the archive failed (stop there).
    bool writeEntry(struct archive* reader, struct archive* writer, struct archive_entry* entry) {
        const QString name = QFile::decodeName(archive_entry_pathname(entry));
        if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
            fail(QStringLiteral("cannot write %1: %2").arg(name, archiveError(writer)));
            return true;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                fail(QStringLiteral("damaged archive %1 at %2: %3").arg(m_archive, name, archiveError(reader)));
                archive_write_finish_entry(writer);
                return false;
            }
            if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
                fail(QStringLiteral("cannot write %1: %2").arg(name, archiveError(writer)));
                break;
            }
        }
        if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
            fail(QStringLiteral("cannot finish %1: %2").arg(name, archiveError(writer)));
        return true;
    }

    QString m_archive;
    QString m_base;
    int m_fd = -1;
    QString m_error;
};

}  // namespace

QString ExtractHelper::extract(const QString& archive, const QString& destination) {
    QString used;
    extract(archive, destination, &used, nullptr);
    return destination.isEmpty() ? used : destination;
}

bool ExtractHelper::extract(const QString& archive, const QString& destination, QString* extractedTo, QString* error) {
    // Opened once (O_NONBLOCK: a FIFO at the path does not hold the open;
    // it is then refused as no regular file) and unpacked from that
    // descriptor, so what is read is the file looked at.
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool done = extractFrom(fd, archive, destination, extractedTo, error);
    if (fd >= 0) ::close(fd);
    return done;
}

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Opens the folder to unpack into, making what is missing of it one step at
// a time without following a link, and checks it: no link, owned by this
// account or root, writable by no other account. The default folder (shared
// by every run for that archive) is emptied through descriptors, so nothing
// left over or planted there is used. Invalid with failure set otherwise.
DirectoryHandle openDestination(const QString& folder, bool empty, QString& failure) {
    const QString path = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : QDir::current().absoluteFilePath(folder));
    int error = 0;
    DirectoryHandle handle = FolderPath::openOrMake(path, 0755, error);
    if (!handle.isValid()) {
        failure = error == ELOOP ? QStringLiteral("refused folder %1: it is a link or lies behind one").arg(folder)
                                 : QStringLiteral("cannot create %1: %2").arg(folder, errnoText(error));
        return DirectoryHandle();
    }
    struct stat info {};
    if (!handle.stat(info, error)) {
        failure = QStringLiteral("cannot look at %1: %2").arg(folder, errnoText(error));
        return DirectoryHandle();
    }
    const QString why = OwnedFolder::failureOf(info, OwnedFolder::Access::OthersMayEnter);
    if (!why.isEmpty()) {
        failure = QStringLiteral("refused folder %1: %2").arg(folder, why);
        return DirectoryHandle();
    }
    if (empty && !DirectoryTree::removeContents(handle, error)) {
        failure = QStringLiteral("cannot empty %1: %2").arg(folder, errnoText(error));
        return DirectoryHandle();
    }
    return handle;
}

// Runs the extraction on a thread of its own whose current folder (private
// to it, unshared from the process) is the opened folder.
QString extractInto(const DirectoryHandle& folder, const QString& archive, const QString& base, int fd) {
    QString failure;
    std::thread worker([&] {
        if (::unshare(CLONE_FS) != 0 || ::fchdir(folder.fd()) != 0) {
            failure = QStringLiteral("cannot enter %1: %2").arg(base, errnoText(errno));
            return;
        }
        Extraction(archive, base, fd).run(&failure);
    });
    worker.join();
    return failure;
}

}  // namespace

bool ExtractHelper::extractFrom(int fd, const QString& archive, const QString& destination, QString* extractedTo,
                                QString* error) {
    const QString folder = destination.isEmpty() ? getExtractPath(archive) : localFolder(destination);
    if (extractedTo) *extractedTo = folder;
    QString failure;
    QYLOG(INFO, QStringLiteral("ExtractHelper::extract: extract %1 to %2").arg(archive, folder));
    struct stat info {};
    // A descriptor of its own (the caller's stays open), read from the start.
    const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (own < 0 || ::fstat(own, &info) != 0 || !S_ISREG(info.st_mode) || ::lseek(own, 0, SEEK_SET) != 0) {
        failure = QStringLiteral("no archive at %1").arg(archive);
        QYLOG(ERROR, QStringLiteral("ExtractHelper::extract: ") + failure);
    } else {
        const DirectoryHandle target = openDestination(folder, destination.isEmpty(), failure);
        if (!target.isValid())
            QYLOG(ERROR, QStringLiteral("ExtractHelper::extract: ") + failure);
        else
            failure = extractInto(target, archive, folder, own);
    }
    if (own >= 0) ::close(own);
    if (error) *error = failure;
    return failure.isEmpty();
}

QString ExtractHelper::getExtractPath(const QString& archive) {
    const QString fileName = QString(archive).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString base = (dot < 0 ? fileName : fileName.left(dot)).left(kMaxBaseName);
    const int underscore = base.lastIndexOf(QLatin1Char('_'));
    if (underscore >= 0 && base.mid(underscore + 1).compare(QLatin1String("Setup"), Qt::CaseInsensitive) == 0)
        base.truncate(underscore);
    const QString folder =
        KnownFolders::fromWindowsPath(QStringLiteral("%SystemDrive%\\Melverin\\") + base + QLatin1Char('\\')) +
        QLatin1Char('/');
    QYLOG(INFO, QStringLiteral("ExtractHelper::getExtractPath: extract %1 to %2").arg(archive, folder));
    return folder;
}
