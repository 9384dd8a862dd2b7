#include "msi/MsiCachedPackage.h"

#include "msi/CompoundFile.h"
#include "msi/MsiProductStoreWriter.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

MsiCachedPackage::~MsiCachedPackage()
{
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
    return true;
}

bool MsiCachedPackage::onlyOurs() const
{
    return (m_info.st_uid == ::geteuid() || m_info.st_uid == 0) && (m_info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

QString sha256Of(const char* bytes, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr)) return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace

QByteArray MsiCachedPackage::withoutCabinets(const std::vector<std::u16string>& cabinets, QString* digest) const
{
    // Mapped only when no other account can cut the file short under the
    // mapping (which would end this process).
    if (cabinets.empty() || !onlyOurs() || m_info.st_size <= 0 || m_info.st_size > CompoundFile::maxFileBytes) return QByteArray();
    void* mapped = ::mmap(nullptr, size_t(m_info.st_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (mapped == MAP_FAILED) return QByteArray();
    CompoundFile::Storage root;
    QByteArray bytes;
    ::madvise(mapped, size_t(m_info.st_size), MADV_SEQUENTIAL);
    if (CompoundFile::readWithout(QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(m_info.st_size)), cabinets, root))
        bytes = CompoundFile::write(root);
    if (!bytes.isEmpty()) *digest = sha256Of(static_cast<const char*>(mapped), size_t(m_info.st_size));
    if (digest->isEmpty()) bytes.clear();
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
        const QByteArray database = withoutCabinets(cabinets, &m_digest);
        if (database.isEmpty()) m_digest.clear();
        m_path = database.isEmpty() ? MsiProductStoreWriter::cachePackage(store, m_opened, QString(), &m_why)
                                    : MsiProductStoreWriter::cacheBytes(store, database, m_opened, QString(), &m_why);
    });
}

const QString& MsiCachedPackage::wait()
{
    if (m_copier.joinable()) m_copier.join();
    return m_path;
}
