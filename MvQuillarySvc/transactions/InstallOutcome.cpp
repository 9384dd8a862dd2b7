#include "InstallOutcome.h"

#include "Asset.h"
#include "Logging.h"
#include "ZelReader.h"
#include "msi/MsiCachedPackage.h"
#include "msi/MsiProductStore.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// A regular file opened without following a link or blocking; -1 otherwise.
int openRegular(const QString& path, struct stat& info) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readFully(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Store entries (the values of keys that pass wanted) whose file holds the
// bytes of file.
bool storeHoldsCopyOf(const QString& file, bool (*wanted)(const QString& key)) {
    const QString store = MsiProductStore::storeFile();
    for (const QString& section : ProfileIni::getSectionNames(store))
        for (const auto& kv : ProfileIni::getSection(store, section))
            if (wanted(kv.first) && !kv.second.isEmpty() && InstallOutcome::sameContent(file, kv.second)) return true;
    return false;
}

bool isPackageCopy(const QString& key) {
    return key.compare(QLatin1String("LocalPackage"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("OriginalPackage"), Qt::CaseInsensitive) == 0;
}

bool isPatchCopy(const QString& key) { return key.startsWith(QLatin1String("Patch."), Qt::CaseInsensitive); }

// A product of the store whose record gives file's SHA-256 as the package
// it was installed from.
bool storeRecordsDigestOf(const QString& file) {
    const QString store = MsiProductStore::storeFile();
    QString digest;
    for (const QString& section : ProfileIni::getSectionNames(store))
        for (const auto& kv : ProfileIni::getSection(store, section)) {
            if (kv.first.compare(QLatin1String("PackageSha256"), Qt::CaseInsensitive) != 0 || kv.second.isEmpty()) continue;
            if (digest.isEmpty()) digest = InstallOutcome::sha256Of(file);
            if (!digest.isEmpty() && kv.second.trimmed().compare(digest, Qt::CaseInsensitive) == 0) return true;
        }
    return false;
}

}  // namespace

bool InstallOutcome::sameContent(const QString& a, const QString& b) {
    struct stat infoA {}, infoB {};
    const int fdA = openRegular(a, infoA);
    if (fdA < 0) return false;
    const int fdB = openRegular(b, infoB);
    if (fdB < 0) {
        ::close(fdA);
        return false;
    }
    bool same = infoA.st_size == infoB.st_size;
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> bufferA(kChunk), bufferB(kChunk);
    for (off_t left = infoA.st_size; same && left > 0;) {
        const size_t n = static_cast<size_t>(left < off_t(kChunk) ? left : off_t(kChunk));
        same = readFully(fdA, bufferA.data(), n) && readFully(fdB, bufferB.data(), n) &&
               std::equal(bufferA.begin(), bufferA.begin() + static_cast<std::ptrdiff_t>(n), bufferB.begin());
        left -= static_cast<off_t>(n);
    }
    ::close(fdA);
    ::close(fdB);
    return same;
}

QString InstallOutcome::sha256Of(const QString& file) {
    struct stat info {};
    const int fd = openRegular(file, info);
    if (fd < 0) return QString();
    // The digest the installer records of the package it installed.
    const QString digest = MsiCachedPackage::sha256(fd, info.st_size);
    ::close(fd);
    return digest;
}

bool InstallOutcome::isProductInstalled(const QString& id) {
    ZELList installed;
    ZelReader::getInstalledProducts(installed, true);
    for (const ZelRecord& r : installed)
        if (normalizeZel(r.identifier).compare(id, Qt::CaseInsensitive) == 0 ||
            normalizeZel(r.packageZel).compare(id, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

InstallOutcome::Verdict InstallOutcome::of(const Asset& asset, bool productLike) {
    if (productLike) return isProductInstalled(asset.id()) ? Verdict::Installed : Verdict::NotInstalled;
    const QString file = KnownFolders::fromWindowsPath(asset.downloadedFile());
    if (asset.downloadedFile().isEmpty() || file.isEmpty()) return Verdict::Unknown;
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.compare(QLatin1String("msi"), Qt::CaseInsensitive) == 0)
        return storeRecordsDigestOf(file) || storeHoldsCopyOf(file, &isPackageCopy) ? Verdict::Installed : Verdict::NotInstalled;
    if (suffix.compare(QLatin1String("msp"), Qt::CaseInsensitive) == 0)
        return storeHoldsCopyOf(file, &isPatchCopy) ? Verdict::Installed : Verdict::NotInstalled;
    return Verdict::Unknown;
}

const char* InstallOutcome::text(Verdict verdict) {
    switch (verdict) {
    case Verdict::Installed: return "installed";
    case Verdict::NotInstalled: return "not installed";
    case Verdict::Unknown: return "unknown";
    }
    return "unknown";
}
