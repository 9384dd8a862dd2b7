#pragma once

#include "QuillaryServiceTask.h"
#include "WinHelper.h"
#include "process/ProgramFile.h"

#include <QProcess>
#include <QString>
#include <QTimer>

class QuillaryServiceSelfUpdateMgr;
class SettingManager;

// The self-update task: copies the self-updater and "update.ini" (with the
// logged-on users' proxy settings in section Proxy) into the service's
// private folder, checks the copy's signature, holds the service-idle mutex
// and starts exactly the checked copy; then polls for the updater's
// download-complete mutex and releases the service-idle mutex when the
// installer may run. States: idle (not running, no mutex) -> preparing ->
// waiting (updater started, mutex owned, `updating` every 120000 ms) ->
// released (applySelfUpdate) or finished (the updater ended by itself). Lives
// and runs on the service's main thread, which owns the mutex.
class QuillaryServiceSelfUpdate : public QuillaryServiceTask {
    Q_OBJECT
public:
    // Constant expressions, so other code may use them at any time.
    static constexpr QLatin1String TaskName{"QuillaryServiceSelfUpdate"};
    static constexpr QLatin1String TaskClientId{"QMX_SELFUPDATE"};
    // Held by the service while the installer must wait.
    static constexpr QLatin1String ServiceIdleMutexName{"_SERVICEIDLEMUTEX_{BEC5458F-91DA-40B9-BE7F-3BF07D13C077}"};
    // Created by the updater once its download is complete; only tested for.
    static constexpr QLatin1String DownloadCompleteMutexName{
        "_UPDATERDOWNLOADCOMPLETEMUTEX_{F5003946-7EAE-41F6-9D09-EF0B82CE9AB8}"};
    // The updater's file in the program folder and in the private folder:
    // "MvQuillaryUpdater.exe" without the extension, as programs are named
    // here; its detached signature "MvQuillaryUpdater.p7s" travels with it.
    static constexpr QLatin1String UpdaterFileName{"MvQuillaryUpdater"};
    static constexpr QLatin1String UpdateIniFileName{"update.ini"};

    // manager and settings are not owned and must outlive the task. Connects
    // the manager's applySelfUpdate signal to the slot of the same name.
    QuillaryServiceSelfUpdate(QuillaryServiceSelfUpdateMgr* manager, SettingManager* settings);
    // A service that ends while the updater waits closes the service-idle
    // mutex without releasing it: the updater finds it abandoned and does not
    // install. A running updater is left running (it deletes its process
    // object when it ends).
    ~QuillaryServiceSelfUpdate() override;

    quint32 interval() const override;  // SelfUpdateCheckInterval
    qint64 lastRun() const override;    // SelfUpdateLastRun; 0 when empty or unreadable
    quint32 delay() const override;     // SelfUpdateRunDelay
    QString name() const override;
    QString clientId() const override;

    bool isRunning() const { return m_running == 1; }
    bool holdsServiceIdleMutex() const { return m_serviceIdleMutex != nullptr; }
    // The process id of the started updater; 0 when none runs.
    qint64 updaterProcessId() const;

public slots:
    // Checks now when the network is connected, else once after delay().
    void run() override;

private slots:
    void updaterProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void updating();
    void applySelfUpdate(bool launchClient);
    void checkSelfUpdate();

private:
    bool copyUpdater();
    bool runUpdater();
    // Section Proxy of the copied "update.ini": one numbered entry per
    // registered client whose user is logged on.
    bool writeProxySettings(const QString& iniPath);
    void releaseServiceIdleMutex();

    QuillaryServiceSelfUpdateMgr* m_manager = nullptr;
    QString m_clientId;
    SettingManager* m_settings = nullptr;
    int m_running = 0;
    QProcess* m_process = nullptr;         // the current updater; deletes itself when it ends
    WinHelper::MutexHandle m_serviceIdleMutex;
    ProgramFile m_updater;                 // the checked copy, open from the check until the start
    QTimer m_updatingTimer;                // one chain of `updating` checks at a time
};
