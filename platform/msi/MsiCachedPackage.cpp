#include "msi/MsiCachedPackage.h"

#include "msi/CompoundFile.h"
#include "files/FileOwnership.h"
#include "msi/MsiPackageDigests.h"
#include "msi/MsiProductStoreWriter.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

MsiCachedPackage::~MsiCachedPackage()
{
    if (!m_copier.joinable()) m_stopHashing = true;
    wait();
    if (!m_keep && m_store) MsiProductStoreWriter::dropCachedPackage(*m_store, m_path);
    if (m_fd >= 0) ::close(m_fd);
}

bool MsiCachedPackage::open(const QString& package)
{
    m_fd = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0 || ::fstat(m_fd, &m_info) != 0 || !S_ISREG(m_info.st_mode)) return false;
    m_opened = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
    if (!QFileInfo(m_opened).isFile()) m_opened = package;  // no /proc here: the path itself
    // The digest needs no table of the package: it is taken while the
    // package is opened and read, unless the setup that runs this install
    // handed the package over ahead of time and it is being taken already.
    if (readableInPlace())
        m_hasher = std::thread([this] {
            m_hash = MsiPackageDigests::take(m_fd, m_stopHashing);
            if (m_hash.isEmpty()) m_hash = MsiPackageDigests::sha256(m_fd, m_info.st_size, m_stopHashing);
        });
    return true;
}

QString MsiCachedPackage::sha256(int fd, qint64 size)
{
    const std::atomic<bool> never{false};
    return MsiPackageDigests::sha256(fd, size, never);
}

bool MsiCachedPackage::onlyOurs() const
{
    return FileOwnership::writableOnlyByRootOrCaller(m_info);
}

bool MsiCachedPackage::readableInPlace() const
{
    return onlyOurs() && m_info.st_size > 0 && m_info.st_size <= CompoundFile::maxFileBytes;
}

QByteArray MsiCachedPackage::withoutCabinets(const std::vector<std::u16string>& cabinets) const
{
    // Mapped only when no other account can cut the file short under the
    // mapping (which would end this process).
    if (cabinets.empty() || !readableInPlace()) return QByteArray();
    void* mapped = ::mmap(nullptr, size_t(m_info.st_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (mapped == MAP_FAILED) return QByteArray();
    CompoundFile::Storage root;
    QByteArray bytes;
    if (CompoundFile::readWithout(QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(m_info.st_size)), cabinets, root))
        bytes = CompoundFile::write(root);
    ::munmap(mapped, size_t(m_info.st_size));
    return bytes;
}

void MsiCachedPackage::startCopy(const DirectoryHandle& store, const QString& storeWhy, const std::vector<std::u16string>& cabinets)
{
    m_store = &store;
    m_copier = std::thread([this, &store, storeWhy, cabinets] {
        if (!store.isValid()) {
            m_why = storeWhy;
            return;
        }
        QByteArray database = withoutCabinets(cabinets);
        if (m_hasher.joinable()) m_hasher.join();
        // A copy without cabinets goes with the whole package's digest.
        if (m_hash.isEmpty()) database.clear();
        m_digest = database.isEmpty() ? QString() : m_hash;
        m_path = database.isEmpty() ? MsiProductStoreWriter::cachePackage(store, m_opened, QString(), &m_why)
                                    : MsiProductStoreWriter::cacheBytes(store, database, m_opened, QString(), &m_why);
    });
}

const QString& MsiCachedPackage::wait()
{
    if (m_copier.joinable()) m_copier.join();
    if (m_hasher.joinable()) m_hasher.join();
    return m_path;
}
