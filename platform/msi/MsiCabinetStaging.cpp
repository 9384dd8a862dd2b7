/*
 * Works through the Media rows by rising last sequence and, for each cabinet with files to
 * deliver, tries one supplier after another until an extraction succeeds. The package and the
 * product's source are both read through CabinetFile, which falls back from its mapping to a
 * database handle; patches go straight through the stream reader. SourceFile stands before the
 * last supplier and builds its CabinetFile only once its checks have passed. Attempts share the
 * staging folder and the set of found keys, so that set is emptied before another supplier is
 * tried.
 */
#include "msi/MsiCabinetStaging.h"

#include "files/FileOwnership.h"
#include "msi/CabinetExtractor.h"
#include "msi/MsiCachedPackage.h"
#include "msi/CompoundFile.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiRecord.h"
#include "msi/MsiStreamName.h"
#include "msi/MsiStreamReader.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/MsiTextRows.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A package file whose cabinets are read: mapped when no other account can
// change it, through the database library otherwise.
class CabinetFile {
public:
    CabinetFile(const QString& path, const struct stat& info) : m_path(path)
    {
        // The mapping outlives this QFile, which closes its descriptor when the constructor
        // returns. An empty file is left out because mmap refuses a length of zero.
        QFile file(path);
        m_size = file.size();
        if (FileOwnership::writableOnlyByRootOrCaller(info) && m_size > 0 && file.open(QIODevice::ReadOnly)) {
            void* at = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, file.handle(), 0);
            m_mapped = at == MAP_FAILED ? nullptr : static_cast<const uchar*>(at);
        }
    }
    // Only a handle that extract() opened itself is closed here; one passed in as db stays the
    // caller's.
    ~CabinetFile()
    {
        if (m_db) MsiRecord::closeHandle(m_db);
        if (m_mapped) release(const_cast<uchar*>(m_mapped), size_t(m_size));
    }
    // Extracts the wanted files of the cabinet stream (the Media row's name
    // without '#'); db the open database of the file, 0 to open it here.
    bool extract(MsiHandle db, const QString& cabinet, const QString& stagingPath, const QHash<QString, QString>& wanted,
                 QSet<QString>& found, QString* why)
    {
        qint64 offset = 0, length = 0;
        if (m_mapped && CompoundFile::streamExtent(m_mapped, m_size, MsiStreamName::encode(cabinet.toStdU16String(), false), offset, length)) {
            // A cabinet that cannot be extracted in place is not yet a failure: the keys it
            // reported are dropped and the database route below starts afresh.
            if (CabinetExtractor::extract(m_mapped + offset, size_t(length), QLatin1Char('#') + cabinet, stagingPath, wanted, found, why))
                return true;
            found.clear();
        }
        // The handle is opened on first need and kept in m_db, so later cabinets of the same file
        // reuse it. After a failed open it is set back to 0, so the destructor closes nothing and
        // a later call tries again.
        if (!db && !m_db && MsiDatabase::open(m_path, MsiDatabase::OpenMode::ReadOnly, m_db) != MsiResult::Success) {
            m_db = 0;
            if (why) *why = QStringLiteral("cannot open %1").arg(m_path);
            return false;
        }
        return MsiStreamReader::extractCabinet(db ? db : m_db, cabinet, stagingPath, wanted, found, why) == MsiResult::Success;
    }

private:
    // Dropping a mapping whose every page was read takes milliseconds for a
    // large package (each page's entry goes): done on a thread of its own,
    // so the install places its files meanwhile. Nothing uses it again.
    static void release(void* at, size_t size)
    {
        // The thread gets copies of the address and size, so it may outlive the CabinetFile. When
        // no thread can be started, the constructor throws and the unmapping is done here instead.
        try {
            std::thread([at, size] { ::munmap(at, size); }).detach();
        } catch (const std::system_error&) {
            ::munmap(at, size);
        }
    }

    QString m_path;
    qint64 m_size = 0;
    // Null when the file may not be mapped or mmap failed; extract() then goes straight to the
    // database.
    const uchar* m_mapped = nullptr;
    MsiHandle m_db = 0;
};

// The product's source package, opened once: the open file (read by its
// /proc name, so it is the file that was checked) and whether it is the
// package the product was installed from.
struct SourceFile {
    int fd = -1;
    struct stat info {};
    QString opened;
    QString why;
    std::unique_ptr<CabinetFile> cabinets;
    ~SourceFile()
    {
        // Members are destroyed after this body, so without the reset the descriptor would be
        // closed while the CabinetFile, whose path may name it under /proc, still had its database
        // open.
        cabinets.reset();
        if (fd >= 0) ::close(fd);
    }
    bool open(const MsiCabinetStaging::Source& source)
    {
        if (source.package.isEmpty()) {
            why = QStringLiteral("the package records no installation source");
            return false;
        }
        // O_NONBLOCK keeps the open from hanging on a FIFO, which S_ISREG then refuses; O_NOFOLLOW
        // fails when the last path component is a symbolic link. A descriptor opened before a
        // failed check is closed by the destructor.
        fd = ::open(QFile::encodeName(source.package).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            why = QStringLiteral("the installation source %1 is not available").arg(source.package);
            return false;
        }
        opened = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
        if (!QFile::exists(opened)) opened = source.package;
        // When the summary cannot be opened, code stays empty, which differs from a recorded
        // package code and is shown as "none" in the message.
        MsiHandle summary = 0;
        QString code;
        if (MsiSummaryInfo::open(0, opened, summary) == MsiResult::Success) {
            MsiSummaryInfo::getString(summary, MsiSummaryInfo::RevisionNumber, code);
            MsiRecord::closeHandle(summary);
        }
        if (code.trimmed().compare(source.packageCode.trimmed(), Qt::CaseInsensitive) != 0) {
            why = QStringLiteral("the installation source %1 is another package (package code %2, not %3)")
                      .arg(source.package, code.isEmpty() ? QStringLiteral("none") : code, source.packageCode);
            return false;
        }
        // A source another account can change could hand root other files'
        // bytes than those installed, whatever its digest is now.
        if (!FileOwnership::writableOnlyByRootOrCaller(info)) {
            why = QStringLiteral("the installation source %1 may be changed by another account").arg(source.package);
            return false;
        }
        if (!source.sha256.isEmpty()) {
            // The digest reads the whole file, so it comes after the cheaper checks. It is empty
            // when fewer bytes than the recorded size can be read, and so does not match either.
            if (MsiCachedPackage::sha256(fd, info.st_size).compare(source.sha256.trimmed(), Qt::CaseInsensitive) != 0) {
                why = QStringLiteral("the installation source %1 is another package (its bytes are not the installed package's)").arg(source.package);
                return false;
            }
        }
        cabinets = std::make_unique<CabinetFile>(opened, info);
        return true;
    }
};

}  // namespace

// A bare "#" names no stream and is skipped. Names are encoded just as CabinetFile::extract
// encodes them for its lookup, so both refer to the same streams.
std::vector<std::u16string> MsiCabinetStaging::cabinetStreams(MsiHandle db)
{
    std::vector<std::u16string> names;
    for (const QStringList& m : MsiTextRows::read(db, QStringLiteral("Media"), {QStringLiteral("Cabinet")}))
        if (m[0].startsWith(QLatin1Char('#')) && m[0].size() > 1) names.push_back(MsiStreamName::encode(m[0].mid(1).toStdU16String(), false));
    return names;
}

uint32_t MsiCabinetStaging::stage(MsiHandle db, const QString& opened, const struct stat& info, const QList<QPair<QString, qint64>>& files,
                                  const QStringList& cabinetSources, const Source& source, const QString& stagingPath,
                                  QHash<QString, QString>& stagedName, QString* error)
{
    QList<QStringList> media =
        MsiTextRows::read(db, QStringLiteral("Media"), {QStringLiteral("DiskId"), QStringLiteral("LastSequence"), QStringLiteral("Cabinet")});
    // Compared as numbers: as text, "10" would sort before "9" and the ranges below would be
    // wrong.
    std::sort(media.begin(), media.end(), [](const QStringList& a, const QStringList& b) { return a[1].toLongLong() < b[1].toLongLong(); });

    qint64 previous = 0;
    CabinetFile package(opened, info);
    SourceFile sourceFile;
    // The source is opened and checked at most once per call, and only when a cabinet needs it;
    // later cabinets reuse the result, good or bad.
    bool sourceTried = false, sourceOpen = false;
    for (const QStringList& m : media) {
        const qint64 last = m[1].toLongLong();
        // A cabinet covers the sequences above the previous row's last one, up to and including
        // its own: with last sequences 3 and 5, the first takes 1 to 3 and the second 4 and 5. The
        // staged name uses the index in the whole list, so it is unique across cabinets.
        QHash<QString, QString> wanted;
        for (int i = 0; i < files.size(); ++i)
            if (files[i].second > previous && files[i].second <= last) wanted.insert(files[i].first, QStringLiteral("f%1").arg(i));
        previous = last;
        // This comes before the test for "#", so a cabinet outside the package does no harm while
        // no file is wanted from it.
        if (wanted.isEmpty()) continue;
        if (!m[2].startsWith(QLatin1Char('#'))) {
            if (error) *error = QStringLiteral("the cabinet %1 is not embedded in the package").arg(m[2]);
            return MsiInstaller::InstallFailure;
        }
        const QString cabinet = m[2].mid(1);
        QSet<QString> found;
        QString why;
        bool extracted = package.extract(db, cabinet, stagingPath, wanted, found, &why);
        for (const QString& patch : cabinetSources) {
            if (extracted) break;
            MsiHandle patchDb = 0;
            // A patch that cannot be opened is passed over, and the next may still hold the
            // cabinet.
            if (MsiDatabase::open(patch, MsiDatabase::OpenMode::Patch, patchDb) != MsiResult::Success) continue;
            found.clear();
            // Kept apart from why, so a patch that lacks the cabinet does not replace the
            // package's own error message.
            QString again;
            extracted = MsiStreamReader::extractCabinet(patchDb, cabinet, stagingPath, wanted, found, &again) == MsiResult::Success;
            MsiRecord::closeHandle(patchDb);
        }
        if (!extracted && !source.package.isEmpty()) {
            // Neither the package nor a patch holds it: the product's source
            // does, when it is still there and still the same package.
            if (!sourceTried) sourceOpen = sourceFile.open(source);
            sourceTried = true;
            if (!sourceOpen) {
                if (error) *error = QStringLiteral("the cabinet %1 is not in the package: %2").arg(m[2], sourceFile.why);
                return MsiInstaller::SourceAbsent;
            }
            found.clear();
            // Passing 0 makes the CabinetFile open the source's own database if it needs one; db
            // belongs to the package being installed.
            extracted = sourceFile.cabinets->extract(0, cabinet, stagingPath, wanted, found, &why);
        }
        if (!extracted) {
            if (error) *error = why;
            return MsiInstaller::InstallFailure;
        }
        // Wanted files the cabinet did not hold get no entry and raise no error here. Entries from
        // earlier cabinets stay when a later one fails.
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
            if (found.contains(it.key())) stagedName.insert(it.key(), it.value());
    }
    return MsiResult::Success;
}
