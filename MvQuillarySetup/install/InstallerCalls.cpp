#include "install/InstallerCalls.h"

#include "install/InstallResult.h"
#include "msi/MsiCommandLine.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSummaryInfo.h"
#include "mutex/NamedMutex.h"

#include "Logging.h"

#include <QDateTime>
#include <QFile>
#include <QMap>

#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

constexpr int64_t kDefaultLockTimeoutMs = 10 * 60 * 1000;
std::atomic<int64_t> g_lockTimeoutMs{kDefaultLockTimeoutMs};

std::mutex g_logLock;
std::wstring g_logMode;
std::wstring g_logFile;

struct UiState {
    InstallUiHandlerFn handler = nullptr;
    void* context = nullptr;
    uint32_t filter = 0;
};
thread_local UiState t_ui;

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
    const int fd = ::open(QFile::encodeName(qs(file)).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    const QByteArray line =
        (QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        (void)!::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

bool parse(const std::wstring& propertyText, QMap<QString, QString>& properties)
{
    QString error;
    if (MsiCommandLine::parseProperties(qs(propertyText), properties, &error)) return true;
    QYLOG(ERROR, QStringLiteral("InstallerCalls: the property text cannot be read: %1").arg(error));
    logLine(QStringLiteral("The property text cannot be read: %1").arg(error));
    return false;
}

}  // namespace

namespace InstallerCalls {

uint32_t InstallProduct(const std::wstring& package, const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    QString error;
    const uint32_t result = MsiInstaller::installPackage(qs(package), properties, &error);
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
        error = QStringLiteral("installed products cannot be re-installed by this installer");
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
    logLine(QStringLiteral("Patching %1 with %2: patches cannot be applied by this installer").arg(qs(productCode), qs(patch)));
    return InstallResult::Failure;
}

uint32_t RemovePatch(const std::wstring& patch, const std::wstring& productCode, const std::wstring& propertyText)
{
    QMap<QString, QString> properties;
    if (!parse(propertyText, properties)) return InstallResult::BadCommandLine;
    logLine(QStringLiteral("Removing patch %1 from %2: patches cannot be removed by this installer").arg(qs(patch), qs(productCode)));
    return InstallResult::Failure;
}

bool GetPatchTargets(const std::wstring& patch, std::wstring& targets)
{
    MsiHandle summary = 0;
    if (MsiSummaryInfo::open(0, qs(patch), summary) != 0) return false;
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

UiScope::UiScope(InstallUiHandlerFn handler, void* context, uint32_t filter)
    : m_previous(t_ui.handler), m_previousContext(t_ui.context), m_previousFilter(t_ui.filter)
{
    t_ui = UiState{handler, context, filter};
}

UiScope::~UiScope() { t_ui = UiState{m_previous, m_previousContext, m_previousFilter}; }

InstallUiHandlerFn CurrentUiHandler(void** context, uint32_t* filter)
{
    if (context) *context = t_ui.context;
    if (filter) *filter = t_ui.filter;
    return t_ui.handler;
}

}  // namespace InstallerCalls
