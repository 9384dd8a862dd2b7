#include "api/MvQuillarySetupImp.h"

#include "api/CommandLineSecrets.h"
#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"
#include "deps/CDependencyManager.h"
#include "install/InstallerCalls.h"
#include "log/CLog.h"
#include "manager/CDriveSpaceManager.h"
#include "manager/CSetupManager.h"
#include "manager/InstallResult.h"
#include "msg/MsgUtil.h"
#include "msi/MsiPackageProbe.h"
#include "prereq/RequirementChecks.h"
#include "roots/KnownFolders.h"
#include "product/CProduct.h"
#include "files/OwnedFolder.h"
#include "syscomp/CUpdateServiceGuard.h"
#include "syscomp/SysComponentInstall.h"
#include "util/SystemUtil.h"
#include "web/CWebUtil.h"
#include "wuctl/ServiceControlManager.h"

#include "Logging.h"
#include "ZorpUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <atomic>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }
std::wstring ws(const QString& s) { return s.toStdWString(); }

// The session that receives the engine's user messages, while one does.
std::atomic<MvQuillarySetupImp*> g_sinkOwner{nullptr};

constexpr int kYes = 6;
// ERROR_BAD_PATHNAME: the install path names no place.
constexpr unsigned kBadPathName = 161;
constexpr int kRetry = 4;
// Retries of a busy setup lock asked at most, so a handler that always
// retries still ends.
constexpr int kMaxMutexRetries = 1000;
// After a Retry, the lock is tried every kMutexRetryPollMs for
// kMutexRetryWaitMs before the question comes again.
constexpr int kMutexRetryWaitMs = 2000;
constexpr int kMutexRetryPollMs = 100;
constexpr size_t kPropertyBuffer = 1024;

}  // namespace

MvQuillarySetup* MvQuillarySetup::createMvQuillarySetup(SetupMessageHandler* handler, const QString& setupExePath,
                                                        const QString& commandLine, const QString& language)
{
    return new (std::nothrow) MvQuillarySetupImp(handler, setupExePath, commandLine, language);
}

MvQuillarySetupImp::MvQuillarySetupImp(SetupMessageHandler* handler, const QString& setupExePath,
                                       const QString& commandLine, const QString& language)
    : m_handler(handler), m_setupExePath(setupExePath), m_commandLine(commandLine), m_language(language)
{
    // Each name with its "; " as the log prints it.
    for (int i = 0; i <= 32; ++i) m_messageNames[i] = qs(Setup::installMessageName(i));
    connect(this, &MvQuillarySetup::finished, this, &MvQuillarySetupImp::onFinished, Qt::DirectConnection);
}

MvQuillarySetupImp::~MvQuillarySetupImp()
{
    // No user message may reach this session once it is gone.
    MvQuillarySetupImp* self = this;
    if (g_sinkOwner.compare_exchange_strong(self, nullptr)) MsgUtil::SetUserMessageCallback(nullptr, nullptr);
    if (m_setupManager) m_setupManager->RemoveProgressCallback(&MvQuillarySetupImp::onProgressUpdate, this);
    m_updateService.reset();
    // The drive-space and dependency managers unregister from the setup
    // manager, so they go first.
    delete m_driveSpaceManager;
    delete m_dependencyManager;
    delete m_setupManager;
    delete m_configReader;
    if (m_holdsMutex) CSetupManager::ReleaseSetupMutex(m_setupMutex);
}

void MvQuillarySetupImp::finish(unsigned long result)
{
    emit finished(result);
}

MvQuillarySetupImp::LockResult MvQuillarySetupImp::acquireSetupMutex()
{
    using Mutex = CSetupManager::MutexResult;
    // Busy while another setup holds the lock; else the lock is taken or
    // cannot be made.
    const auto take = [this](LockResult& out) {
        const Mutex r = CSetupManager::AcquireSetupMutex(m_setupMutex);
        if (r == Mutex::Busy) return false;
        m_holdsMutex = r == Mutex::Free;
        out = m_holdsMutex ? LockResult::Taken : LockResult::Failed;
        return true;
    };
    LockResult out = LockResult::Busy;
    for (int attempt = 0; attempt < kMaxMutexRetries; ++attempt) {
        if (take(out)) return out;
        if (MsgUtil::ThrowUserMessage(195, L"", 5) != kRetry) return LockResult::Busy;
        // Retry means "once the other setup is done": it gets a while before
        // the question comes again (trying all along), instead of a question
        // at once that a handler answering by itself would repeat without end.
        for (int waited = 0; waited < kMutexRetryWaitMs; waited += kMutexRetryPollMs) {
            QThread::msleep(kMutexRetryPollMs);
            if (take(out)) return out;
        }
    }
    return LockResult::Busy;
}

void MvQuillarySetupImp::start()
{
    ZorpUtil::InitML(false);
    ZorpUtil::wpSetupPhase(ZorpUtil::initialization, true);
    const bool administrator = SystemUtil::IsAdministrator();

    // Each session parses its own command line into a fresh record.
    CmdLineInfo* cmd = CmdLineInfo::Instance();
    cmd->Reset();
    cmd->Parse(ws(m_commandLine));
    if (cmd->uiLevel != Setup::UILEVEL_QUIET && cmd->uiLevel != Setup::UILEVEL_BASIC) return finish(1603);
    // The packages are read by the probe before they are opened here: its
    // program loads while the session reads its media.
    MsiPackageProbe::warmUp();
    ResetPrerequisiteChecks();

    g_sinkOwner = this;
    MsgUtil::SetUserMessageCallback(this, &MvQuillarySetupImp::onUserMessage);

    CSetupContext* context = CSetupContext::Instance();
    context->SetResourceLanguage(ws(m_language));
    const std::wstring exe = ws(m_setupExePath);
    if (!context->Initialize(exe.c_str(), cmd)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupContext.Initialize failed"));
        return finish(1603);
    }
    m_configReader = new CIniReader();
    if (!m_configReader->Initialize(context)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: configReader.Initialize failed"));
        return finish(1603);
    }
    // The local folder was made empty by the first step and is held; it is
    // never removed and made again by name (another account could take the
    // name in between). It goes when the session ends (onFinished).
    if (!context->Initialize(m_configReader)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupContext.Initialize failed"));
        return finish(1603);
    }
    m_setupManager = new CSetupManager(context, m_configReader);
    m_setupManager->AddProgressCallback(&MvQuillarySetupImp::onProgressUpdate, this);
    if (m_setupManager->IsWebInstall()) m_setupManager->SetRootUrl(cmd->url);

    CLog& log = CLog::Instance();
    if (!log.Open(context, m_configReader)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: log.Open failed"));
        return finish(1603);
    }
    if (!m_setupManager->ValidateCurrentPathLength(false, context->setupFolder)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupManager.ValidateCurrentPathLength failed"));
        return finish(1603);
    }
    log.WriteText(L"Launch \r\n");
    if (!administrator && m_configReader->RequireAdminPriv()) {
        MsgUtil::ThrowUserMessage(281, L"", 0x10);
        return finish(1603);
    }
    // Sign-in and session values never reach the log.
    log.Write(L"CommandLine", CommandLineSecrets::Strip(ws(m_commandLine)), L"", L"");

    // A run-once entry that brought this setup back has done its work.
    m_setupManager->RemoveRunOnceEntry();
    m_updateService = std::make_unique<CUpdateServiceGuard>(ServiceControlManager::create());

    if (::IsWindowsUpdateRebootPending() && !cmd->msiDebug) {
        log.Write(L"Setup", L"Windows update reboot is pending", L"", L"");
        return finish(m_setupManager->RestartAndResume(exe, ws(m_commandLine)) ? 1641 : 3017);
    }
    switch (acquireSetupMutex()) {
    case LockResult::Taken:
        break;
    case LockResult::Busy:
        return finish(1618);
    case LockResult::Failed:
        // Not another setup: this one cannot hold the lock that keeps setups apart.
        MsgUtil::ThrowSystemMessage(
            0, L"The setup lock " + CSetupManager::SetupMutexPath() + L" cannot be made; no setup can run.", 16);
        return finish(1603);
    }
    // An earlier setup killed while the update service was stopped: put it
    // back before anything else. Only the holder of the setup lock may: the
    // state of a setup that still runs is that setup's own.
    m_updateService->RecoverLeftState();

    if (!cmd->secondRun) {
        if (m_setupManager->GetSetupMode() == Setup::SETUPMODE_INSTALL) {
            int restart = 0;
            SysComponentInstall::WebInstall web;
            web.enabled = m_setupManager->IsWebInstall();
            web.useSwarmlet = context->UseSwarmlet();
            web.rootUrl = m_setupManager->GetRootUrl();
            web.folder = context->webInstallFolder;
            web.checkPeerClient = [] { return CWebUtil::CheckPeerClient(); };
            web.download = SysComponentInstall::WebComponentDownload(m_setupManager->GetWebUtil());
            const uint32_t r = SysComponentInstall::InstallSysComponent(context, m_configReader, restart, web);
            if (!IsInstallSuccess(r)) {
                QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupContext.InstallSysComponent failed"));
                return finish(1603);
            }
            if (restart == 2) return finish(m_setupManager->RestartAndResume(exe, ws(m_commandLine)) ? 1641 : 1603);
        }
        if (!m_setupManager->ValidateCurrentPathLength(true, context->localFolder)) {
            QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupManager.ValidateCurrentPathLength failed"));
            return finish(1603);
        }
        if (!context->CopySetupFiles()) {
            QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupContext.CopySetupFiles failed"));
            return finish(1603);
        }
    }
    m_updateService->Stop();
    // Installer messages go to the setup manager (fatal exits, errors,
    // warnings, user requests, information, source and disk-space messages).
    m_uiScope = std::make_unique<InstallerCalls::UiScope>(m_setupManager->GetInstallUiHandler(), m_setupManager, 0xDFu);

    m_driveSpaceManager = new CDriveSpaceManager(m_setupManager);
    // The products made by the initialisation link their requisites through it.
    m_dependencyManager = new CDependencyManager(m_setupManager);
    if (!m_setupManager->Initialize()) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::start: setupManager.Initialize failed"));
        return finish(1603);
    }
    const unsigned result = m_setupManager->PreInstall();
    if (result != 0) return finish(result);
    if (!cmd->installPath.empty()) setInstallPath(qs(cmd->installPath));
    if (!cmd->contentPath.empty()) m_setupManager->SetContentPath(cmd->contentPath);
    ZorpUtil::wpSetupPhase(ZorpUtil::initialization, false);
    emit initialized();
}

void MvQuillarySetupImp::run()
{
    if (!m_setupManager) return finish(1603);
    CmdLineInfo* cmd = CmdLineInfo::Instance();
    if (cmd->custom) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::run: is custom install!"));
        return finish(1603);
    }
    // A path that names no place is a path error, not a full disk.
    if (!m_setupManager->IsInstallPathRooted()) {
        const std::wstring path = m_setupManager->GetInstallPath();
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::run: the install path %1 has no drive root").arg(qs(path)));
        MsgUtil::ThrowSystemMessage(kBadPathName, L"INSTALL_PATH: " + path, 16);
        return finish(1603);
    }
    if (!checkDiskSpace()) return finish(15604);
    emit running();
    ZorpUtil::wpSetupPhase(ZorpUtil::installation, true);
    const unsigned result = m_setupManager->Install();
    m_uiScope.reset();  // the handler that was there before comes back
    // The update service goes back before anything restarts.
    if (m_updateService) m_updateService->Restore();
    // The media's removal program, when it has a signed one; the session
    // removes its folder itself as well when it ends (onFinished).
    if (CSetupContext::Instance()->localSetupFolder().isOwn()) CSetupContext::Instance()->ScheduleLocalFolderRemoval();
    if (!m_setupManager->IsClientLogging()) CLog::Instance().DeleteLogFile();
    if (cmd->reboot) return finish(m_setupManager->RestartNow() ? 1641 : 3017);
    if (m_setupManager->IsRebootRequired()) return finish(m_setupManager->PromptReboot());
    if (m_setupManager->IsCancelled()) return finish(1602);
    finish(result);
}

void MvQuillarySetupImp::resume()
{
    if (!m_setupManager) return;
    if (m_setupManager->IsDownloadPaused()) m_setupManager->SignalDownloadResume();
    CWebUtil* web = m_setupManager->GetWebUtil();
    if (web && !web->Resume()) m_setupManager->NotifyProgress(Setup::DOWNLOAD_ERROR, 0, nullptr, nullptr, nullptr);
}

bool MvQuillarySetupImp::pause()
{
    if (m_setupManager && m_setupManager->IsWebInstall()) m_setupManager->PauseDownload();
    return true;
}

void MvQuillarySetupImp::cancel()
{
    if (!m_setupManager) return;
    int response = 1;
    m_setupManager->NotifyProgress(Setup::USER_CANCELLING, 0, L"", nullptr, &response);
    if ((response & 0xFFFF) != kYes) return;
    const int option = (response >> 16) & 0xFFFF;
    if (option != 0 && option != 1) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupImp::cancel: cancel option %1 for product %2 not recognized")
                         .arg(option)
                         .arg(qs(m_setupManager->GetPackageZel())));
        return;
    }
    m_setupManager->SetCancelOption(option);
    m_cancelAccepted = true;
    m_setupManager->SetCancelRequested(true);
    m_setupManager->SetCancelled();
    // A web download that is being waited for stops waiting.
    if (m_setupManager->IsWebInstall() && !m_setupManager->IsDownloadPaused() && m_setupManager->GetWebUtil())
        m_setupManager->GetWebUtil()->StopWaiting();
}

void MvQuillarySetupImp::stop() {}

void MvQuillarySetupImp::updateProgress(Progress& progress)
{
    progress = Progress();
    if (!isDownloading()) return;
    progress.downloadSpeed = uint64_t(std::max<int64_t>(m_setupManager->GetDownloadSpeed(), 0));
    progress.downloadedSize = uint64_t(std::max<int64_t>(m_setupManager->GetDownloadedBytes(), 0));
    progress.totalDownloadSize = uint64_t(std::max<int64_t>(m_setupManager->GetDownloadTotalBytes(), 0));
    progress.remainingTime = m_setupManager->GetDownloadTimeLeft();
}

void MvQuillarySetupImp::setInstallPath(const QString& path)
{
    if (m_setupManager) m_setupManager->SetInstallPath(ws(path));
}

bool MvQuillarySetupImp::checkDiskSpace()
{
    return m_setupManager && m_setupManager->CheckForDiskCost();
}

void MvQuillarySetupImp::getDiskCost(QList<QVariant>& drives)
{
    if (!m_setupManager || !m_driveSpaceManager) return;
    m_setupManager->CreateInstallationList();
    m_driveSpaceManager->Calculate();
    for (const auto& [drive, row] : m_driveSpaceManager->drives()) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("Drive"), qs(drive));
        map.insert(QStringLiteral("DiskSpace"), QVariant::fromValue<qulonglong>(qulonglong(std::max<int64_t>(row.total, 0))));
        map.insert(QStringLiteral("Available"), QVariant::fromValue<qulonglong>(qulonglong(std::max<int64_t>(row.free, 0))));
        map.insert(QStringLiteral("Required"),
                   QVariant::fromValue<qulonglong>(qulonglong(std::max<int64_t>(row.required, 0))));
        map.insert(QStringLiteral("Remaining"), QVariant::fromValue<qlonglong>(row.remaining));
        drives.append(map);
    }
}

void MvQuillarySetupImp::getComponents(QList<QVariant>& components, bool withUiSequence)
{
    if (!m_setupManager) return;
    auto names = [](const std::vector<CProduct*>& list) {
        QStringList out;
        for (CProduct* p : list) out << qs(p->GetName());
        return out;
    };
    for (CProduct* p : m_setupManager->installationList()) {
        QMap<QString, QVariant> map;
        map.insert(QStringLiteral("_NAME"), qs(p->GetName()));
        map.insert(QStringLiteral("_DISPLAYNAME"), qs(p->GetDisplayName()));
        map.insert(QStringLiteral("_STATE"), int(p->GetInstallState()));
        map.insert(QStringLiteral("_ACTION"), int(p->GetInstallAction()));
        qulonglong size = 0;
        for (const auto& [folder, bytes] : p->GetDiskCost()) size += qulonglong(bytes);
        map.insert(QStringLiteral("_SIZE"), QVariant::fromValue(size));
        if (!p->m_prerequisites.empty()) map.insert(QStringLiteral("_PREREQUISITE"), names(p->m_prerequisites));
        if (!p->m_postrequisites.empty()) map.insert(QStringLiteral("_POSTREQUISITE"), names(p->m_postrequisites));
        if (!p->m_sharedRequisites.empty())
            map.insert(QStringLiteral("_SHAREDREQUISITE"), names(p->m_sharedRequisites));
        map.insert(QStringLiteral("_HIDDEN"), p->m_isHidden);
        map.insert(QStringLiteral("_HIDDENCOMPONENT"), p->m_isHiddenComponent);
        map.insert(QStringLiteral("_SHAREDCOMPONENT"), p->m_isSharedComponent);
        map.insert(QStringLiteral("_SUBCOMPONENT"), p->m_isSubComponent);
        std::vector<std::wstring> sequence;
        if (withUiSequence && m_configReader && m_configReader->GetUiSequence(p->GetName(), sequence) &&
            !sequence.empty()) {
            QList<QVariant> entries;
            for (const std::wstring& entry : sequence) {
                QMap<QString, QVariant> e;
                e.insert(QStringLiteral("_UISOURCE"), qs(m_configReader->GetUiSource(entry)));
                entries.append(e);
            }
            map.insert(QStringLiteral("_UISEQUENCE"), entries);
        }
        components.append(map);
    }
}

bool MvQuillarySetupImp::getProperty(const QString& name, QString& value)
{
    if (!m_setupManager) return false;
    wchar_t buffer[kPropertyBuffer] = {};
    unsigned size = kPropertyBuffer;
    if (!m_setupManager->GetProperty(ws(name), buffer, size)) return false;
    value = QString::fromWCharArray(buffer);
    return true;
}

void MvQuillarySetupImp::setProperty(const QString& name, const QString& value)
{
    if (m_setupManager) m_setupManager->SetGlobalProperty(ws(name), ws(value), false);
}

bool MvQuillarySetupImp::getComponentProperty(const QString& component, const QString& name, QString& value)
{
    if (!m_setupManager) return false;
    CProduct* p = m_setupManager->FindInstallation(ws(component));
    if (!p) return false;
    wchar_t buffer[kPropertyBuffer] = {};
    unsigned size = kPropertyBuffer;
    if (!p->GetMsiProperty(ws(name), buffer, size)) return false;
    value = QString::fromWCharArray(buffer);
    return true;
}

bool MvQuillarySetupImp::setComponentProperty(const QString& component, const QString& name, const QString& value)
{
    if (!m_setupManager) return false;
    CProduct* p = m_setupManager->FindInstallation(ws(component));
    if (!p) return false;
    p->SetMsiProperty(ws(name), ws(value), false);
    return true;
}

bool MvQuillarySetupImp::isDownloading()
{
    // A web download runs while the downloader has bytes left of a total.
    if (!m_setupManager || !m_setupManager->GetWebUtil()) return false;
    const int64_t total = m_setupManager->GetDownloadTotalBytes();
    return total > 0 && m_setupManager->GetDownloadedBytes() < total;
}

bool MvQuillarySetupImp::isCancelEnabled()
{
    return m_setupManager && m_setupManager->IsCancelEnabled();
}

bool MvQuillarySetupImp::isUserCancelled()
{
    return m_setupManager && m_setupManager->IsCancelled();
}

QString MvQuillarySetupImp::getLaunchPath()
{
    return m_setupManager ? qs(m_setupManager->GetLaunchPath()) : QString();
}

QString MvQuillarySetupImp::getLogFolder()
{
    return m_setupManager ? qs(m_setupManager->GetLogFolder()) : QString();
}

ulong MvQuillarySetupImp::getErrorCode()
{
    return m_setupManager ? ulong(m_setupManager->GetResult()) : 0;
}

bool MvQuillarySetupImp::getSkippedUpdateIds(QStringList& ids)
{
    ids.clear();
    if (!m_setupManager) return true;
    for (const std::wstring& id : m_setupManager->GetSkippedUpdateIds()) ids << qs(id);
    return true;
}

bool MvQuillarySetupImp::isUserRollback()
{
    // Option 0 counts only once the user chose it.
    return m_setupManager && m_cancelAccepted && m_setupManager->GetCancelOption() == 0;
}

void MvQuillarySetupImp::onFinished(ulong result)
{
    (void)result;
    // The session's lines reach the setup log now, not only at process exit.
    if (CLog::Instance().IsOpen()) CLog::Instance().Flush();
    // finished is emitted on the worker thread, where the handler was set.
    m_uiScope.reset();
    if (m_updateService) m_updateService->Restore();
    // Nothing of the session's local copy stays behind, whatever the media
    // holds and however the session ended.
    CSetupContext::Instance()->RemoveLocalSetupFolder();
    if (m_holdsMutex) {
        CSetupManager::ReleaseSetupMutex(m_setupMutex);
        m_holdsMutex = false;
    }
    ZorpUtil::wpSetupPhase(ZorpUtil::installation, false);
    ZorpUtil::ShutdownML();
}

QString MvQuillarySetupImp::progressLogLine(int type, const wchar_t* text, const ProgressMessage* progress) const
{
    QString line = QStringLiteral("MvQuillarySetupImp::onProgressUpdate: ");
    const auto it = m_messageNames.find(type);
    line += it != m_messageNames.end() ? it->second : QStringLiteral("UNKNOWNMSG; ");
    if (text) line += QStringLiteral("; ") + QString::fromWCharArray(text);
    if (progress)
        line += QStringLiteral("; ProgressMessage: type=%1, progress=%2, field3=%3, field4=%4")
                    .arg(progress->type)
                    .arg(progress->progress)
                    .arg(progress->field3)
                    .arg(progress->field4);
    return line;
}

QMap<QString, QVariant> MvQuillarySetupImp::setupEndData()
{
    QMap<QString, QVariant> data;
    const ulong code = getErrorCode();
    data.insert(QStringLiteral("_EXITCODE"), QString::number(code));
    data.insert(QStringLiteral("_MESSAGE"), qs(GetSystemErrorText(unsigned(code))));
    const QString launch = getLaunchPath();
    if (!launch.isEmpty()) data.insert(QStringLiteral("_LAUNCHPATH"), launch);
    else if (code != 1602) data.insert(QStringLiteral("_SETUPLOGPATH"), getLogFolder());
    data.insert(QStringLiteral("_UPDATE_INSTALL_FAILED"), m_setupManager && m_setupManager->IsAborted());
    return data;
}

void MvQuillarySetupImp::onProgressUpdate(void* context, int type, uint32_t flags, const wchar_t* text,
                                          ProgressMessage* progress, int* response)
{
    auto* self = static_cast<MvQuillarySetupImp*>(context);
    if (!self || !self->m_handler) return;
    SetupMessageHandler* h = self->m_handler;
    const auto t = static_cast<Setup::tagINSTALLMESSAGE>(type);
    const QMap<QString, QVariant> empty;
    auto trace = [&] { QYLOG(TRACE, self->progressLogLine(type, text, progress)); };
    switch (type) {
    case Setup::SETUP_START:
    case Setup::INSTALL_START:
    case Setup::INSTALLING:
    case Setup::INSTALL_END:
    case Setup::DOWNLOAD_START:
    case Setup::DOWNLOAD_END:
    case Setup::INSTALL_SWARMLET:
    case Setup::DOWNLOAD_PAUSE:
    case Setup::DOWNLOAD_PLAY:
    case Setup::DOWNLOAD_ERROR:
    case Setup::DOWNLOAD_BUSY:
    case Setup::DOWNLOAD_INIT:
        trace();
        h->processSetupMessage(t, text, progress, empty);
        break;
    case Setup::SETUP_END:
        trace();
        h->processSetupMessage(t, text, progress, self->setupEndData());
        break;
    case Setup::START_TIMER:
    case Setup::END_TIMER:
        trace();
        break;
    case Setup::COMMONDATA:
    case Setup::USER_CANCELLED:
        h->processMsiMessage(t, flags, text, progress, nullptr);
        break;
    case Setup::USER_CANCELLING:
    case Setup::FATALEXIT:
    case Setup::ERROR:
    case Setup::WARNING:
    case Setup::USER:
    case Setup::OUTOFDISKSPACE:
    case Setup::FILESINUSE:
    case Setup::RMFILESINUSE:
        h->processMsiMessage(t, flags, text, progress, response);
        break;
    case Setup::DLG_DOWNLOAD_LOSTCONNECTION:
    case Setup::DLG_OUTOFDISK:
        h->processSetupMessage(t, text, progress, empty);
        break;
    default:
        break;
    }
}

int MvQuillarySetupImp::onUserMessage(void* context, unsigned messageId, UserMessage* message)
{
    auto* self = static_cast<MvQuillarySetupImp*>(context);
    if (!self || !message || g_sinkOwner.load() != self || !self->m_handler) return 0;
    UserMessage copy = *message;
    if (!copy.noDefaultResDll && copy.resDllPath.empty())
        copy.resDllPath = CSetupContext::Instance()->GetResDllPath(L"SetupRes.dll");
    QString line = QStringLiteral("MvQuillarySetupImp::onUserMessage: msgId=%1, dlgStyle=%2").arg(messageId).arg(copy.style);
    if (!copy.noDefaultResDll) line += QStringLiteral(", defaultResDllPath=") + qs(copy.resDllPath);
    if (!copy.link.empty()) line += QStringLiteral(", uRLLink=") + qs(copy.link);
    if (!copy.linkTitle.empty()) line += QStringLiteral(", uRLTitle=") + qs(copy.linkTitle);
    for (size_t i = 0; i < copy.values.size(); ++i)
        line += QStringLiteral(", valueList[%1]=%2").arg(i).arg(qs(copy.values[i]));
    QYLOG(TRACE, line);
    const int answer = self->m_handler->processUserMessage(messageId, copy);
    QYLOG(TRACE, line + QStringLiteral("; return=%1; ").arg(answer));
    return answer;
}
