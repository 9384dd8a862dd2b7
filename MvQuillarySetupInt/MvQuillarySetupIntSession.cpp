// MvQuillarySetupInt: products run by the setup engine's session, its
// messages relayed to the subscriber and its requests.
#include "MvQuillarySetupInt.h"

#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"
#include "api/MvQuillarySetup.h"
#include "msg/MsgUtil.h"
#include "roots/KnownFolders.h"
#include "util/StrUtil.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace {

// Whether this thread holds the session gate of the object it works for.
thread_local bool t_holdsGate = false;

// Gives the gate up while this thread waits for the subscriber.
class GateRelease {
public:
    explicit GateRelease(QMutex& gate) : m_gate(gate), m_held(t_holdsGate) {
        if (!m_held) return;
        t_holdsGate = false;
        m_gate.unlock();
    }
    ~GateRelease() {
        if (!m_held) return;
        m_gate.lock();
        t_holdsGate = true;
    }

private:
    QMutex& m_gate;
    bool m_held;
};

QVariantMap progressMap(const ProgressMessage* progress) {
    return {{QStringLiteral("type"), progress->type},
            {QStringLiteral("progress"), progress->progress},
            {QStringLiteral("field3"), progress->field3},
            {QStringLiteral("field4"), progress->field4}};
}

// The file list of a files-in-use text: the parts at odd positions.
QVariantList filesInUse(const QString& text) {
    QVariantList out;
    const QStringList parts = text.split(QLatin1Char(':'));
    for (int i = 1; i < parts.size(); i += 2) out << parts.at(i);
    return out;
}

}  // namespace

void MvQuillarySetupInt::installProduct() {
    QYLOG(TRACE, QStringLiteral("MvQuillarySetupInt::installProduct"));
    const QString archive = KnownFolders::fromWindowsPath(_record.installFile);
    const std::uint32_t check = checkProductArchive(archive);
    if (check != 0) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupInt::installProduct: signature checking for %1 failed. error code: %2")
                         .arg(archive)
                         .arg(check));
        handleSignatureCheckFailure();
        return;
    }
    if (_progressTimer) _progressTimer->deleteLater();
    _progressTimer = new QTimer;
    _progressTimer->setInterval(1000);
    connect(_progressTimer, &QTimer::timeout, this, &MvQuillarySetupInt::updateProgress);
    destroySession();
    m_runRequested = false;
    _setup = MvQuillarySetup::createMvQuillarySetup(this, _setupExePath, _cmdLine, _record.language);
    if (!_setup) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupInt::installProduct: the setup session cannot be made"));
        sendSetupEnd(_record.id, kFatalError);
        queueInstallNext({{QStringLiteral("ID"), _record.id}, {QStringLiteral("EXITCODE"), QString::number(kFatalError)}});
        return;
    }
    _setupThread = new QThread;
    _setup->moveToThread(_setupThread);
    MvQuillarySetup* session = _setup;
    connect(_setupThread, &QThread::started, _setup, [this, session] { runGated(session, &MvQuillarySetup::start); });
    connect(this, &MvQuillarySetupInt::run, _setup, [this, session] { runGated(session, &MvQuillarySetup::run); });
    connect(_setup, &MvQuillarySetup::initialized, this, &MvQuillarySetupInt::onInitialized);
    connect(_setup, &MvQuillarySetup::running, this, &MvQuillarySetupInt::onRunning);
    connect(_setup, &MvQuillarySetup::finished, this, &MvQuillarySetupInt::onSetupFinished);
    connect(_setupThread, &QThread::finished, _setupThread, &QObject::deleteLater);
    _setupThread->start(QThread::InheritPriority);
}

void MvQuillarySetupInt::runGated(MvQuillarySetup* session, void (MvQuillarySetup::*operation)()) {
    // On the session's thread; the session is deleted on this thread too, so
    // it is alive here.
    m_sessionGate.lock();
    t_holdsGate = true;
    (session->*operation)();
    t_holdsGate = false;
    m_sessionGate.unlock();
}

void MvQuillarySetupInt::destroySession() {
    if (_setup) {
        QYLOG(TRACE, QStringLiteral("MvQuillarySetupInt::installProduct: destroy _setup"));
        // Deleted on its own thread, once whatever it runs has returned.
        disconnect(_setup, nullptr, this, nullptr);
        _setup->deleteLater();
        _setup = nullptr;
    }
    if (_setupThread) {
        QYLOG(TRACE, QStringLiteral("MvQuillarySetupInt::installProduct: destroy _setupThread"));
        _setupThread->quit();
        _setupThread = nullptr;
    }
    _initialized = false;
}

void MvQuillarySetupInt::onInitialized() {
    QYLOG(TRACE, QStringLiteral("MvQuillarySetupInt::onInitialized"));
    if (!_setup) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySetupInt::onInitialized: _setup not initialized"));
        return;
    }
    QList<QVariant> components;
    {
        QMutexLocker hold(&m_sessionGate);
        _setup->getComponents(components, _record.configurable);
    }
    _ipcMgr->post({{QStringLiteral("_NOTIFICATION"), QStringLiteral("SETUPINITIALIZED")},
                   {QStringLiteral("_ID"), _record.id},
                   {QStringLiteral("_DATA"), QVariantMap{{QStringLiteral("_COMPONENTS"), QVariantList(components)}}}});
    _initialized = true;
    // A product runs right after its initialisation.
    m_runRequested = true;
    MvQuillarySetup* session = _setup;
    QMetaObject::invokeMethod(_setup, [this, session] { runGated(session, &MvQuillarySetup::run); }, Qt::QueuedConnection);
}

void MvQuillarySetupInt::onRunning() {
    if (_progressTimer) _progressTimer->start();
}

void MvQuillarySetupInt::updateProgress() {
    if (!_setup) return;
    QVariantMap data;
    if (_setup->isDownloading()) {
        Progress progress;
        _setup->updateProgress(progress);
        data = {{QStringLiteral("_TYPE"), 15},
                {QStringLiteral("_DOWNLOADCOMPLETED"), progress.downloadCompleted},
                {QStringLiteral("_DOWNLOADSPEED"), static_cast<qulonglong>(progress.downloadSpeed)},
                {QStringLiteral("_DOWNLOADEDSIZE"), static_cast<qulonglong>(progress.downloadedSize)},
                {QStringLiteral("_TOTALDOWNLOADSIZE"), static_cast<qulonglong>(progress.totalDownloadSize)},
                {QStringLiteral("_REMAININGTIME"), static_cast<qlonglong>(progress.remainingTime)}};
    } else {
        data = {{QStringLiteral("_TYPE"), 12}};
    }
    _ipcMgr->post({{QStringLiteral("_NOTIFICATION"), QStringLiteral("INSTALLMESSAGE")},
                   {QStringLiteral("_ID"), _record.id},
                   {QStringLiteral("_DATA"), data}});
}

void MvQuillarySetupInt::onSetupFinished(ulong code) {
    QYLOG(TRACE, QStringLiteral("MvQuillarySetupInt::onSetupFinished"));
    if (_progressTimer) _progressTimer->stop();
    QVariantMap result{{QStringLiteral("ID"), _record.id}, {QStringLiteral("EXITCODE"), QString::number(code)}};
    if (_setup) {
        QMutexLocker hold(&m_sessionGate);
        const QString launchPath = _setup->getLaunchPath();
        if (!launchPath.isEmpty()) result.insert(QStringLiteral("LAUNCHPATH"), launchPath);
        QStringList skipped;
        if (_setup->getSkippedUpdateIds(skipped) && !skipped.isEmpty())
            result.insert(QStringLiteral("SKIPPED_UPDATE_IDS"), skipped);
        result.insert(QStringLiteral("USER_ROLLBACK"), _setup->isUserRollback());
    }
    queueInstallNext(result);
}

void MvQuillarySetupInt::pause() {
    if (!_setup) {
        QYLOG(INFO, QStringLiteral("MvQuillarySetupInt::pause: _setup not initialized"));
        return;
    }
    if (_progressTimer) _progressTimer->stop();
    // Called here, not queued: the session's thread is busy running it.
    _setup->pause();
}

void MvQuillarySetupInt::resume() {
    if (!_setup) {
        QYLOG(INFO, QStringLiteral("MvQuillarySetupInt::resume: _setup not initialized"));
        return;
    }
    if (_progressTimer) _progressTimer->start();
    _setup->resume();
}

void MvQuillarySetupInt::onCancel() {
    if (!_setup) {
        QYLOG(INFO, QStringLiteral("MvQuillarySetupInt::cancel: _setup not initialized"));
        return;
    }
    if (_progressTimer) _progressTimer->stop();
    _setup->cancel();
}

void MvQuillarySetupInt::processSetupMessage(Setup::tagINSTALLMESSAGE type, const wchar_t* text, ProgressMessage* progress,
                                             const QMap<QString, QVariant>& data) {
    QVariantMap fields = data;
    fields.insert(QStringLiteral("_TYPE"), static_cast<int>(type));
    if (text) fields.insert(QStringLiteral("_MESSAGE"), QString::fromWCharArray(text));
    if (progress) fields.insert(QStringLiteral("_PROGRESSMESSAGE"), progressMap(progress));
    const QVariantMap message{{QStringLiteral("_NOTIFICATION"), QStringLiteral("INSTALLMESSAGE")},
                              {QStringLiteral("_ID"), _record.id},
                              {QStringLiteral("_DATA"), fields}};
    if (type == Setup::SETUP_END) {
        QVariantMap reply;
        GateRelease waiting(m_sessionGate);
        _ipcMgr->send(message, reply);
    } else {
        _ipcMgr->post(message);
    }
}

void MvQuillarySetupInt::processMsiMessage(Setup::tagINSTALLMESSAGE type, uint32_t flags, const wchar_t* text,
                                           ProgressMessage* progress, int* response) {
    QString notification = QStringLiteral("INSTALLMESSAGE");
    QVariantMap data{{QStringLiteral("_TYPE"), static_cast<int>(type)}};
    QString shown = text ? QString::fromWCharArray(text) : QString();
    if (type == Setup::COMMONDATA)
        notification = _setup && !_setup->isUserCancelled() && _setup->isCancelEnabled() ? QStringLiteral("ENABLE_CANCEL")
                                                                                          : QStringLiteral("DISABLE_CANCEL");
    if (type == Setup::USER_CANCELLING) notification = QStringLiteral("CONFIRM_CANCEL");
    if (type == Setup::OUTOFDISKSPACE && _setup) {
        QList<QVariant> drives;
        _setup->getDiskCost(drives);
        data.insert(QStringLiteral("_DISKCOST"), QVariantList(drives));
        bool shortDrive = false;
        for (const QVariant& d : drives) {
            const QVariantMap drive = d.toMap();
            if (drive.value(QStringLiteral("Remaining")).toLongLong() >= 0) continue;
            QString format = QString::fromStdWString(MsgUtil::LoadStringW(20001));
            const QString values[] = {
                drive.value(QStringLiteral("Drive")).toString(),
                QString::fromStdWString(StrUtil::parseDataSize(drive.value(QStringLiteral("Required")).toULongLong() / 1024)),
                QString::fromStdWString(StrUtil::parseDataSize(drive.value(QStringLiteral("Available")).toULongLong() / 1024))};
            for (const QString& value : values) {
                const qsizetype at = format.indexOf(QStringLiteral("%s"));
                if (at < 0) break;
                format.replace(at, 2, value);
            }
            shown = format;
            text = L"";
            shortDrive = true;
            break;
        }
        if (!shortDrive && response) {
            *response = 4;  // retry: no drive is short any more
            return;
        }
    }
    if (type == Setup::FILESINUSE || type == Setup::RMFILESINUSE) data.insert(QStringLiteral("_FILELIST"), filesInUse(shown));
    if (type >= Setup::FATALEXIT && type <= Setup::RMFILESINUSE) data.insert(QStringLiteral("_UIFLAGS"), static_cast<qulonglong>(flags));
    if (text) data.insert(QStringLiteral("_MESSAGE"), shown);
    if (progress) data.insert(QStringLiteral("_PROGRESSMESSAGE"), progressMap(progress));
    const QVariantMap message{{QStringLiteral("_NOTIFICATION"), notification},
                              {QStringLiteral("_ID"), _record.id},
                              {QStringLiteral("_DATA"), data}};
    if (response) {
        QVariantMap reply;
        GateRelease waiting(m_sessionGate);
        _ipcMgr->send(message, reply);
        *response = reply.value(QStringLiteral("_RESPONSE")).toInt();
    } else {
        _ipcMgr->post(message);
    }
}

void MvQuillarySetupInt::processInstallProgressMessage(Setup::tagINSTALLMESSAGE type, const wchar_t* text,
                                                       ProgressMessage* progress) {
    QVariantMap data{{QStringLiteral("_TYPE"), static_cast<int>(type)}};
    if (text) data.insert(QStringLiteral("_MESSAGE"), QString::fromWCharArray(text));
    if (progress) data.insert(QStringLiteral("_PROGRESSMESSAGE"), progressMap(progress));
    _ipcMgr->post({{QStringLiteral("_NOTIFICATION"), QStringLiteral("INSTALLMESSAGE")},
                   {QStringLiteral("_ID"), _record.id},
                   {QStringLiteral("_DATA"), data}});
}

int MvQuillarySetupInt::processUserMessage(uint32_t messageId, const UserMessage& message) {
    QVariantMap data{{QStringLiteral("_MESSAGE"), QString::fromStdWString(message.text)},
                     {QStringLiteral("_TYPE"), static_cast<qulonglong>(messageId)},
                     {QStringLiteral("_DLGSTYLE"), message.style}};
    if (!message.link.empty()) data.insert(QStringLiteral("_URLLINK"), QString::fromStdWString(message.link));
    if (!message.linkTitle.empty()) data.insert(QStringLiteral("_URLTITLE"), QString::fromStdWString(message.linkTitle));
    if (!message.resDllPath.empty() && !message.noDefaultResDll)
        data.insert(QStringLiteral("_DEFRESDLL"), QString::fromStdWString(message.resDllPath));
    for (size_t i = 0; i < message.values.size(); ++i)
        data.insert(QStringLiteral("_VALUE%1").arg(i), QString::fromStdWString(message.values[i]));
    QVariantMap reply;
    GateRelease waiting(m_sessionGate);
    _ipcMgr->send({{QStringLiteral("_NOTIFICATION"), QStringLiteral("USER_MESSAGE")},
                   {QStringLiteral("_ID"), _record.id},
                   {QStringLiteral("_DATA"), data}},
                  reply);
    return reply.value(QStringLiteral("_RESPONSE")).toInt();
}
