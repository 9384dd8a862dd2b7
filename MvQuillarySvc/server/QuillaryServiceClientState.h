#pragma once

#include "IServerReceiver.h"
#include "QuillaryServiceTask.h"

#include <QTimer>

class IPCManager;
class QuillaryService;
class SdsManager;
class SessionManager;
class SettingManager;

// The scheduled task "QuillaryServiceClientState" of one registered client:
// once a day it posts the client-state document (ClientStateDocument.h),
// signed, to the client-state endpoint. Every successful send is recorded
// as the client's ClientStateLastSent, in Qt's text-date form, which lastRun
// reads back. The service reads nothing of the reply but its status: a 403
// means the service is too old and emits needsUpdate (the service's
// self-update). One upload is on its way at a time; an offline or busy
// service postpones it by kRetryMs. Main thread only; the pointers are not
// owned and must outlive the task (the service may be null: then the task
// counts as online and idle).
class QuillaryServiceClientState : public QuillaryServiceTask, public IServerReceiver {
    Q_OBJECT
public:
    QuillaryServiceClientState(QuillaryService* service, const QString& clientId, IPCManager* ipcManager,
                               SdsManager* sdsManager, SettingManager* settingManager, SessionManager* sessionManager);
    ~QuillaryServiceClientState() override;

    quint32 interval() const override;
    qint64 lastRun() const override;
    quint32 delay() const override;
    QString name() const override;
    QString clientId() const override;

    // Runs the task when the client has a session of the service.
    void sendClientState();

    bool pending() const { return m_pending; }
    bool retryArmed() const { return m_retryTimer.isActive(); }
    int retryInterval() const { return m_retryTimer.interval(); }

    // Delay of a postponed upload.
    static constexpr int kRetryMs = 600000;

signals:
    void needsUpdate();

public slots:
    void run() override;
    // A product was installed outside of the suite: report at once unless
    // the service is busy with its own work.
    void onNewZel();

private slots:
    void onNetworkReplyFinished() override;
    void onNetworkReplyError(QNetworkReply::NetworkError error) override;
    void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) override;

private:
    bool m_pending = false;
    QString m_clientId;
    QuillaryService* m_service;
    IPCManager* m_ipcManager;  // given by the task factory like to every server task; not used
    SdsManager* m_sdsManager;
    SettingManager* m_settingManager;
    SessionManager* m_sessionManager;
    QTimer m_retryTimer;
};
