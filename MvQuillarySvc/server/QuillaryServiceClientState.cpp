#include "QuillaryServiceClientState.h"

#include "ClientStateDocument.h"
#include "Logging.h"
#include "QuillaryService.h"
#include "ServerManager.h"
#include "SessionManager.h"
#include "SettingManager.h"

#include <QDateTime>

QuillaryServiceClientState::QuillaryServiceClientState(QuillaryService* service, const QString& clientId,
                                                       IPCManager* ipcManager, SdsManager* sdsManager,
                                                       SettingManager* settingManager, SessionManager* sessionManager)
    : m_clientId(clientId), m_service(service), m_ipcManager(ipcManager), m_sdsManager(sdsManager),
      m_settingManager(settingManager), m_sessionManager(sessionManager) {
    m_retryTimer.setSingleShot(true);
    if (m_service) connect(this, &QuillaryServiceClientState::needsUpdate, m_service, &QuillaryService::onNeedsUpdate);
    connect(&m_retryTimer, &QTimer::timeout, this, &QuillaryServiceClientState::run);
}

QuillaryServiceClientState::~QuillaryServiceClientState() { m_retryTimer.stop(); }

quint32 QuillaryServiceClientState::interval() const { return m_settingManager->getClientStateSendInterval(m_clientId); }
qint64 QuillaryServiceClientState::lastRun() const {
    const QDateTime last = m_settingManager->getClientStateLastSent(m_clientId);
    return last.isValid() ? last.toMSecsSinceEpoch() : 0;
}
quint32 QuillaryServiceClientState::delay() const { return m_settingManager->getClientStateSendDelay(m_clientId); }
QString QuillaryServiceClientState::name() const { return QStringLiteral("QuillaryServiceClientState"); }
QString QuillaryServiceClientState::clientId() const { return m_clientId; }

void QuillaryServiceClientState::run() {
    if (m_pending) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceClientState::run: busy"));
        return;
    }
    m_retryTimer.stop();
    if (m_service && (!m_service->isOnline() || m_service->isBusy())) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceClientState::run(): postpone sending client state for 10 minutes"));
        m_retryTimer.start(kRetryMs);
        return;
    }
    QByteArray body;
    QString nonce;  // the reply is not verified, so its nonce is not kept
    if (!createClientState(m_sdsManager, m_clientId, m_settingManager, m_sessionManager, body, nonce)) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceClientState::run: createClientrState failed"));
        return;
    }
    ServerManager* request = ServerManager::create(QStringLiteral("ClientStateMgr"), m_clientId, false);
    if (request->sendPostRequest(m_settingManager->getClientStateURL(), body, this)) {
        // The text-date form is what getClientStateLastSent reads back.
        m_settingManager->setClientStateLastSent(m_clientId, QDateTime::currentDateTime().toString(Qt::TextDate));
        m_pending = true;
    }
}

void QuillaryServiceClientState::onNewZel() {
    if (m_service && m_service->isOnline() && m_service->isBusy()) return;
    QYLOG(TRACE, QStringLiteral("QuillaryServiceClientState::onNewZel(): detect install outside of skerrow."));
    sendClientState();
}

void QuillaryServiceClientState::sendClientState() {
    if (!m_sessionManager || m_sessionManager->sessionCount() <= 0) return;
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceClientState::sendClientState(): try to send client state"));
    run();
}

void QuillaryServiceClientState::onNetworkReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            QYLOG(ERROR, QStringLiteral("QuillaryServiceClientState::onNetworkReplyFinished: StatusCode=%1 error=%2 %3")
                             .arg(status)
                             .arg(static_cast<int>(reply->error()))
                             .arg(reply->errorString()));
            if (status == 403) {
                // The server's text is not logged as it is: its size only.
                const QByteArray body = reply->readAll();
                QYLOG(DEBUG, QStringLiteral("QuillaryServiceClientState::replyFinished: StatusCode=403 (%1 bytes)").arg(body.size()));
                emit needsUpdate();
            }
        } else {
            QYLOG(INFO, QStringLiteral("QuillaryServiceClientState::onNetworkReplyFinished: no error"));
        }
    }
    m_pending = false;
}

void QuillaryServiceClientState::onNetworkReplyError(QNetworkReply::NetworkError) { m_pending = false; }

void QuillaryServiceClientState::onProxyAuthenticationRequired(ProxyInfo&, bool&) { m_pending = false; }
