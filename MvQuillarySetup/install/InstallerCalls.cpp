#include "install/InstallerCalls.h"

#include "files/LogLineAppender.h"

#include "install/InstallResult.h"
#include "install/ScratchFiles.h"
#include "msi/CompoundFile.h"
#include "msi/MsiCommandLine.h"
#include "msi/MsiTransform.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiExternalUi.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSummaryInfo.h"
#include "mutex/NamedMutex.h"

#include "Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMap>

#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

constexpr uint32_t TransformFailed = 1624;

// Whole files read for the compound-file reader, bounded by its limit.
struct WholeFile {
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        if (f.size() > CompoundFile::maxFileBytes || !f.open(QIODevice::ReadOnly)) return QByteArray();
        return f.readAll();
    }
};

constexpr int64_t kDefaultLockTimeoutMs = 10 * 60 * 1000;
std::atomic<int64_t> g_lockTimeoutMs{kDefaultLockTimeoutMs};

std::mutex g_logLock;
std::wstring g_logMode;
std::wstring g_logFile;


// Appends one line to the installer log set by EnableLog: without following
// a link, private when new, only into a regular file (a FIFO there does not
// block the run).
void logLine(const QString& text)
{
    std::wstring mode, file;
    {
        std::lock_guard<std::mutex> hold(g_logLock);
        mode = g_logMode;
        file = g_logFile;
    }
    if (mode.empty() || file.empty()) return;
    LogLineAppender::append(qs(file), text);
}

bool parse(const std::wstring& propertyText, QMap<QString, QString>& properties)
{
    QString error;
    if (MsiCommandLine::parseProperties(qs(propertyText), properties, &error)) return true;
    QYLOG(ERROR, QStringLiteral("InstallerCalls: the property text cannot be read: %1").arg(error));
    logLine(QStringLiteral("The property text cannot be read: %1").arg(error));
    return false;
}

// A private copy of package at copy with the transforms of a TRANSFORMS
// value applied in order: files, or ":name" for a transform the package
// holds as a storage. 1624 when one cannot be applied. The package is read
// once: the transformed database is written to copy (the package itself is
// never written), not copied first and written again.
uint32_t transformedCopy(const QString& package, const QString& transforms, const QString& copy, QString& error)
{
    QFile::remove(copy);
    MsiHandle db = 0;
    if (MsiDatabase::open(package, MsiDatabase::OpenMode::Transact, db, copy) != 0) {
        error = QStringLiteral("cannot open the package %1").arg(package);
        return MsiInstaller::PackageOpenFailed;
    }
    uint32_t result = 0;
    CompoundFile::Storage root;
    bool rootRead = false;
    const QStringList items = transforms.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < items.size() && i < 256 && result == 0; ++i) {
        const QString item = items[i].trimmed();
        if (item.isEmpty()) continue;
        QString why;
        uint32_t r = 0;
        if (item.startsWith(QLatin1Char(':'))) {
            if (!rootRead) rootRead = CompoundFile::read(WholeFile::read(package), root, &why);
            const CompoundFile::Storage* embedded = rootRead ? root.storage(item.mid(1).toStdU16String()) : nullptr;
            r = embedded ? MsiTransform::apply(db, *embedded, &why) : MsiResult::OpenFailed;
        } else {
            r = MsiTransform::apply(db, item, &why);
        }
        if (r != 0) {
            error = QStringLiteral("the transform %1 cannot be applied%2").arg(item, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            result = TransformFailed;
        }
    }
    if (result == 0 && MsiDatabase::commit(db) != 0) {
        error = QStringLiteral("the transformed package cannot be written");
        result = InstallResult::Failure;
    }
    MsiRecord::closeHandle(db);
    if (result == 0 && !QFileInfo(copy).isFile()) {
        error = QStringLiteral("the transformed package cannot be written");
        result = InstallResult::Failure;
    }
    if (result == 0) QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return result;
}

// The properties of a run that installs a copy of a package: the copy's
// source is where the package came from (recorded as InstallSource), never
// the private folder the copy is in, which goes when the run ends.
QMap<QString, QString> withSource(QMap<QString, QString> properties, const QString& sourceFolder)
{
    if (!properties.contains(QStringLiteral("SourceDir")) && !sourceFolder.isEmpty())
        properties.insert(QStringLiteral("SourceDir"), sourceFolder.endsWith(QLatin1Char('/')) ? sourceFolder
                                                                                               : sourceFolder + QLatin1Char('/'));
    return properties;
}

// Installs a private copy of the cached package: the run replaces the
// installer's cache, so the cached file itself is not the one it reads. The
// product keeps the source it was installed from.
uint32_t reinstallFrom(const QString& cached, const QString& source, const QMap<QString, QString>& properties,
                       QString& error)
{
    const QString folder = ScratchFiles::privateFolder();
    if (folder.isEmpty()) {
        error = QStringLiteral("no private folder for the re-install");
        return InstallResult::Failure;
    }
    QTemporaryDir work(folder + QLatin1String("/quillary-reinstall-XXXXXX"));
    if (!work.isValid()) {
        error = QStringLiteral("no private folder for the re-install");
        return InstallResult::Failure;
    }
    const QString copy = work.path() + QLatin1String("/package.msi");
    if (!QFile::copy(cached, copy)) {
        error = QStringLiteral("the cached package %1 cannot be read").arg(cached);
        return InstallResult::Failure;
    }
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return MsiInstaller::installPackage(copy, withSource(properties, source), &error);
}

}  // namespace

namespace InstallerCalls {

uint32_t InstallProduct(const std::wstring& package, const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    QString error;
    uint32_t result = 0;
    const QString transforms = properties.value(QStringLiteral("TRANSFORMS"));
    if (transforms.trimmed().isEmpty()) {
        result = MsiInstaller::installPackage(qs(package), properties, &error);
    } else {
        const QString folder = ScratchFiles::privateFolder();
        if (folder.isEmpty()) {
            error = QStringLiteral("no private folder for the transformed package");
            result = InstallResult::Failure;
        } else {
            QTemporaryDir work(folder + QLatin1String("/quillary-transformed-XXXXXX"));
            const QString copy = work.path() + QLatin1String("/package.msi");
            result = work.isValid() ? transformedCopy(qs(package), transforms, copy, error) : InstallResult::Failure;
            // The installer records the package itself, not the copy, as
            // the one a repair reads the files from.
            QMap<QString, QString> named = withSource(properties, QFileInfo(qs(package)).absolutePath());
            if (!named.contains(QStringLiteral("OriginalDatabase")))
                named.insert(QStringLiteral("OriginalDatabase"), QFileInfo(qs(package)).absoluteFilePath());
            if (result == 0) result = MsiInstaller::installPackage(copy, named, &error);
        }
    }
    logLine(QStringLiteral("Installing %1: %2%3")
                .arg(qs(package))
                .arg(result)
                .arg(error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return result;
}

uint32_t ConfigureProduct(const std::wstring& productCode, int /*installLevel*/, int installState,
                          const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    QString error;
    uint32_t result = InstallResult::Failure;
    if (installState == StateAbsent) {
        result = MsiInstaller::removeProduct(qs(productCode), &error);
    } else if (MsiProductStore::queryProductState(qs(productCode)) != 5) {
        result = InstallResult::UnknownProduct;
    } else {
        // Re-installed from the package the installer cached for it, which
        // writes the product again and takes away what it no longer has.
        QString cached, source;
        MsiProductStore::getProductInfo(qs(productCode), QStringLiteral("InstallSource"), source);
        if (MsiProductStore::getProductInfo(qs(productCode), QStringLiteral("LocalPackage"), cached) != 0 || cached.isEmpty())
            error = QStringLiteral("the installed product has no cached package");
        else
            result = reinstallFrom(cached, source, properties, error);
    }
    logLine(QStringLiteral("Configuring %1 (state %2): %3%4")
                .arg(qs(productCode))
                .arg(installState)
                .arg(result)
                .arg(error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return result;
}

uint32_t ApplyPatch(const std::wstring& patch, const std::wstring& productCode, const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    if (MsiProductStore::queryProductState(qs(productCode)) != 5) return InstallResult::PatchTargetMissing;
    // The installer layer applies the patch to its first installed target
    // that has a transform for it.
    QString error;
    const uint32_t result = MsiInstaller::applyPatch(qs(patch), properties, &error);
    logLine(QStringLiteral("Patching %1 with %2: %3%4")
                .arg(qs(productCode), qs(patch))
                .arg(result)
                .arg(error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return result;
}

uint32_t RemovePatch(const std::wstring& patch, const std::wstring& productCode, const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    QString code;
    MsiHandle db = 0;
    if (MsiDatabase::open(qs(patch), MsiDatabase::OpenMode::Patch, db) == 0) {
        MsiHandle summary = 0;
        if (MsiSummaryInfo::open(db, QString(), summary) == 0) {
            MsiSummaryInfo::getString(summary, MsiSummaryInfo::RevisionNumber, code);
            MsiRecord::closeHandle(summary);
        }
        MsiRecord::closeHandle(db);
    }
    code = code.left(38);
    QString error;
    const uint32_t result = code.isEmpty() ? InstallResult::Failure : MsiInstaller::removePatch(qs(productCode), code, &error);
    logLine(QStringLiteral("Removing patch %1 from %2: %3%4")
                .arg(qs(patch), qs(productCode))
                .arg(result)
                .arg(error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return result;
}

bool GetPatchTargets(const std::wstring& patch, std::wstring& targets)
{
    MsiHandle db = 0;
    if (MsiDatabase::open(qs(patch), MsiDatabase::OpenMode::Patch, db) != 0) {
        // Not opened as a patch: its summary alone still names the targets.
        db = 0;
    }
    MsiHandle summary = 0;
    const uint32_t opened = MsiSummaryInfo::open(db, db ? QString() : qs(patch), summary);
    if (db) MsiRecord::closeHandle(db);
    if (opened != 0) return false;
    QString value;
    const uint32_t r = MsiSummaryInfo::getString(summary, MsiSummaryInfo::Template, value);
    MsiRecord::closeHandle(summary);
    if (r != 0) return false;
    targets = value.toStdWString();
    return true;
}

int QueryProductState(const std::wstring& productCode) { return MsiProductStore::queryProductState(qs(productCode)); }

bool GetProductInfo(const std::wstring& productCode, const std::wstring& property, std::wstring& value)
{
    QString text;
    if (MsiProductStore::getProductInfo(qs(productCode), qs(property), text) != 0) return false;
    value = text.toStdWString();
    return true;
}

void ComponentClients(const std::wstring& componentId, std::vector<std::wstring>& out)
{
    for (const QString& code : MsiProductStoreWriter::productsUsingComponent(qs(componentId), QString()))
        out.push_back(code.toStdWString());
}

void EnableLog(const std::wstring& mode, const std::wstring& file)
{
    std::lock_guard<std::mutex> hold(g_logLock);
    g_logMode = mode;
    g_logFile = file;
}

struct ExecuteLock::Impl {
    NamedMutex mutex;
};

ExecuteLock::ExecuteLock() : m_impl(new Impl)
{
    if (m_impl->mutex.create(QString::fromLatin1(MsiInstaller::mutexName), false) != NamedMutex::Error::None) return;
    const NamedMutex::WaitResult r = m_impl->mutex.wait(g_lockTimeoutMs.load());
    m_owned = r == NamedMutex::WaitResult::Acquired || r == NamedMutex::WaitResult::Abandoned;
}

ExecuteLock::~ExecuteLock()
{
    if (m_owned) m_impl->mutex.release();
    delete m_impl;
}

void ExecuteLock::setTimeout(int64_t milliseconds)
{
    g_lockTimeoutMs.store(milliseconds < 0 ? kDefaultLockTimeoutMs : milliseconds);
}

struct UiScope::Previous {
    MsiExternalUi::Setting setting;
};

UiScope::UiScope(InstallUiHandlerFn handler, void* context, uint32_t filter) : m_previous(new Previous)
{
    MsiExternalUi::Handler bridge;
    if (handler)
        bridge = [handler, context](uint32_t type, const QString& text) {
            const std::wstring wide = text.toStdWString();
            return handler(context, type, wide.c_str());
        };
    m_previous->setting = MsiExternalUi::set(bridge, handler ? filter : 0);
}

UiScope::~UiScope()
{
    MsiExternalUi::set(m_previous->setting.handler, m_previous->setting.filter);
    delete m_previous;
}

}  // namespace InstallerCalls
