#pragma once

#include "QuillaryServiceRequestHandler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class IPCManager;
class QuillaryService;
class QuillaryServiceSelfUpdate;
class QuillaryServiceTaskScheduler;
class SettingManager;

// The service's side of the self-update hand-off (service mode only): keeps
// the self-update task (QuillaryServiceSelfUpdate), schedules and removes it,
// tells the connected clients when a downloaded update waits
// ("SELFUPDATEAVAILABLE") and serves "APPLYSELFUPDATE", by which a client
// accepts it; the installer is released once the last client has gone after
// an acceptance. Lives and is called on the service's main thread.
class QuillaryServiceSelfUpdateMgr : public QObject, public QuillaryServiceRequestHandler {
    Q_OBJECT
public:
    // None of the pointers is owned; all must outlive the manager, except the
    // scheduler, which may be deleted first (the service deletes it first).
    // With AutoSelfUpdate on, the task is scheduled 5000 ms later.
    QuillaryServiceSelfUpdateMgr(QuillaryService* service, QuillaryServiceTaskScheduler* scheduler,
                                 SettingManager* settings, IPCManager* ipcManager);
    // Unregisters its requests, unschedules and deletes the task.
    ~QuillaryServiceSelfUpdateMgr() override;
    QuillaryServiceSelfUpdateMgr(const QuillaryServiceSelfUpdateMgr&) = delete;
    QuillaryServiceSelfUpdateMgr& operator=(const QuillaryServiceSelfUpdateMgr&) = delete;

    // QuillaryServiceRequestHandler: "APPLYSELFUPDATE".
    void registerRequests(QuillaryService* service) override;
    // "APPLYSELFUPDATE": the request with Status "SUCCESS", then
    // acceptSelfUpdate. Another request: Status "ERROR", ID "-2", ErrorCode 3,
    // ErrorString "Unknown request.".
    void process(const QVariantMap& request, QVariantMap& response) override;

    // A client accepts the queued update (logged at ERROR when none is queued).
    void acceptSelfUpdate();
    // Runs the task 1000 ms later, outside the scheduler.
    void runSelfUpdateTaskLater();
    // Tells every client of the event server that an update waits, unless the
    // service is not idle; the acceptance has to be given again afterwards.
    void broadcastSelfUpdate();
    // Set by the task when the download-complete mutex is seen with clients
    // connected; it stays set.
    void setQueued(bool queued);
    bool isQueued() const { return m_queued; }
    bool isAccepted() const { return m_accepted; }

    QuillaryServiceSelfUpdate* task() const { return m_task; }
    IPCManager* ipcManager() const { return m_ipcManager; }
    // The folder the updater and "update.ini" are copied from: the running
    // program's folder unless set otherwise.
    QString programFolder() const { return m_programFolder; }
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

signals:
    // The installer may run; launchClient: start the UI after the update.
    void applySelfUpdate(bool launchClient);

public slots:
    void scheduleSelfUpdateTask();
    void removeSelfUpdateTask();

private slots:
    void runSelfUpdateTask();
    void onClientDisconnected(const QString& clientId);

private:
    QuillaryServiceSelfUpdate* ensureTask();
    bool isScheduled() const;

    QuillaryService* m_service = nullptr;
    QPointer<QuillaryServiceTaskScheduler> m_scheduler;
    SettingManager* m_settings = nullptr;
    IPCManager* m_ipcManager = nullptr;
    QuillaryServiceSelfUpdate* m_task = nullptr;
    QuillaryService* m_registeredWith = nullptr;
    QString m_programFolder;
    bool m_queued = false;
    bool m_accepted = false;
};
