/*
 * Works through the service's install queue one record at a time. run asks for the next record
 * with INSTALLNEXT and hands it to a WinInstall on its own thread; installFinished stores the exit
 * code and schedules run again, whose request reports that result. The loop ends through finish
 * when the queue is empty, the service refuses or no answer comes. The current record's fields
 * must stay set until that next request, which is built from them.
 */
#include "Install.h"

#include "InstProxyIPCMgr.h"
#include "InstallErrorText.h"
#include "Logging.h"
#include "WinInstall.h"

#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace {

const std::uint32_t kFatalError = 1603;

}  // namespace

Install::Install(const QString& clientId, InstProxyIPCMgr* ipc, QObject* parent) : QObject(parent), m_ipc(ipc) {
    // Expects an identifier already checked for its colon: without one, both parts would become
    // the whole text.
    const qsizetype colon = clientId.indexOf(QLatin1Char(':'));
    m_appId = clientId.left(colon);
    m_userId = clientId.mid(colon + 1);
}

// Without a success code (0) the exit code passes through. With success code 7, exit 7 gives 0,
// while exit 0 counts as a failure and gives 1603.
std::uint32_t Install::outcomeCode(std::uint32_t exitCode, std::uint32_t successCode) {
    if (successCode == 0) return exitCode;
    return exitCode == successCode ? 0 : kFatalError;
}

// Unlike outcomeCode, a success keeps its own exit code: with success code 7, exit 7 is reported
// as 7 and exit 3 as 1603.
std::uint32_t Install::reportedCode(std::uint32_t exitCode, std::uint32_t successCode) {
    const std::uint32_t outcome = outcomeCode(exitCode, successCode);
    return outcome == 0 ? exitCode : outcome;
}

void Install::start() {
    // run can block on the request or finish at once, so it waits for the event loop and start
    // returns first.
    QTimer::singleShot(0, this, &Install::run);
}

void Install::finish(Status status, const QString& text) {
    // Both fields are set before the signal, so that a directly connected slot can read them.
    m_status = status;
    m_statusText = text;
    emit instProxyFinished();
}

void Install::run() {
    QYLOG(TRACE, QStringLiteral("Install::run: started"));
    if (!installNext()) return;
    auto* thread = new QThread;
    // Created without a parent, since Qt does not move an object that has one to another thread;
    // the finished connections below delete it and the thread.
    auto* install = new WinInstall(m_id, m_installFile, m_options, m_installType);
    install->moveToThread(thread);
    connect(thread, &QThread::started, install, &WinInstall::process);
    // Queued, so the result is stored on this object's thread, where run uses the same fields
    // without a lock.
    connect(install, &WinInstall::finished, this, &Install::installFinished, Qt::QueuedConnection);
    // Direct, so the worker's thread is told to quit without waiting for this thread's event loop,
    // which sendRequest may be blocking.
    connect(install, &WinInstall::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, install, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool Install::installNext() {
    QVariantMap request{{QStringLiteral("_REQUEST"), QStringLiteral("INSTALLNEXT")},
                        {QStringLiteral("_PROTOCOL"), QStringLiteral("MVQUILLARYSVC_1")},
                        {QStringLiteral("_APPID"), m_appId},
                        {QStringLiteral("_USERID"), m_userId}};
    if (m_hasResult) {
        const std::uint32_t outcome = outcomeCode(m_exitCode, m_successCode);
        request.insert(QStringLiteral("ID"), m_id);
        request.insert(QStringLiteral("EXITCODE"), static_cast<qulonglong>(reportedCode(m_exitCode, m_successCode)));
        if (outcome != 0) request.insert(QStringLiteral("ERRORSTRING"), InstallErrorText::forCode(outcome));
    }
    QVariantMap reply;
    QString why;
    const bool answered = m_ipc->sendRequest(request, reply, &why);
    // Cleared whether or not an answer came, so one result is not reported twice.
    m_hasResult = false;
    m_exitCode = 0;
    m_errorText.clear();
    m_id.clear();
    m_successCode = 0;
    if (!answered) {
        QYLOG(ERROR, QStringLiteral("Install::installNext: no answer from the service: %1").arg(why));
        finish(Status::NoAnswer, QStringLiteral("no answer from the service: ") + why);
        return false;
    }
    // Tested before ID: a refusal without an ID would otherwise pass for an empty queue and end as
    // Completed.
    if (reply.value(QStringLiteral("Status")).toString().compare(QStringLiteral("ERROR"), Qt::CaseInsensitive) == 0) {
        const QString text = QStringLiteral("the service refused INSTALLNEXT: ErrorCode %1, %2")
                                 .arg(reply.value(QStringLiteral("ErrorCode")).toString(),
                                      reply.value(QStringLiteral("ErrorString")).toString());
        QYLOG(ERROR, QStringLiteral("Install::installNext: ") + text);
        finish(Status::ServiceRefused, text);
        return false;
    }
    const QString id = reply.value(QStringLiteral("ID")).toString();
    if (id.isEmpty()) {
        finish(Status::Completed, QStringLiteral("the install queue is empty"));
        return false;
    }
    bool numberOk = true;
    const QVariant success = reply.value(QStringLiteral("SUCCESSCODE"));
    const qlonglong successCode = success.isValid() ? success.toLongLong(&numberOk) : 0;
    if (!numberOk || successCode < 0 || successCode > 0xFFFFFFFFLL) {
        // A record whose success code cannot be read is run as one without.
        QYLOG(WARN, QStringLiteral("Install::installNext: SUCCESSCODE of %1 is not a 32-bit number; none is used").arg(id));
    }
    m_id = id;
    m_installFile = reply.value(QStringLiteral("INSTALLFILE")).toString();
    m_installType = reply.value(QStringLiteral("INSTALLTYPE")).toString();
    m_options = reply.value(QStringLiteral("OPTIONS")).toString();
    m_successCode = numberOk && successCode >= 0 && successCode <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(successCode) : 0;
    QYLOG(DEBUG, QStringLiteral("Install::installNext next install id(%1), installFile(%2), options(%3), successCode(%4)")
                     .arg(m_id, m_installFile, m_options)
                     .arg(m_successCode));
    return true;
}

void Install::installFinished(const QString& id, quint32 exitCode, const QString& errorText) {
    if (id.compare(m_id, Qt::CaseInsensitive) != 0) return;
    QYLOG(DEBUG, QStringLiteral("Install::installFinished: Install finished for %1, exitcode is %2").arg(id).arg(exitCode));
    m_exitCode = exitCode;
    m_errorText = errorText;
    m_hasResult = true;
    QTimer::singleShot(100, this, &Install::run);
}
