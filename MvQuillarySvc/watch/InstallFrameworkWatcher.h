#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

#include <sys/types.h>

// Waits, on a thread of its own, until no other installer is at work: the
// suite's install program, any installation holding the machine-wide
// installation token, the vendor's uninstall tool and a running patch-wrapper
// update, each watched until it is gone. Reports whether it saw any of them
// (completed(bool)); the answer stays readable afterwards (isToolDetected).
// A singleton: getInstance() makes one, and it deletes itself when its run
// has finished.
class InstallFrameworkWatcher : public QThread {
    Q_OBJECT
public:
    using PathTest = std::function<bool(const QString& path)>;
    using Test = std::function<bool()>;

    static InstallFrameworkWatcher* getInstance();
    static bool isToolDetected();

    // Watches test until it is false, polling once a second; true when it
    // was true at least once.
    bool watch(const QString& label, const Test& test);

    // Whether the install program's mutex or the installation token is held.
    // Both only open an existing mutex: the probe never creates one, so an
    // installer starting at that moment is never refused.
    static bool isInstallServiceRunning();
    static bool isInstallFrameworkRunning();
    bool isUninstallerRunning();
    bool isQPWUpdateRunning();
    static bool isUninstallerPath(const QString& path);
    static pid_t findProcess(const PathTest& test);
    static bool isProcessMatching(pid_t pid, const PathTest& test);

    // Interval between two looks at a running tool.
    static constexpr unsigned long kPollMs = 1000;

signals:
    void completed(bool toolDetected);

public slots:
    void destroy();
    void run() override;

private:
    InstallFrameworkWatcher();
    bool isToolRunning(pid_t& remembered, const PathTest& test);

    pid_t m_uninstallerPid = 0;
    pid_t m_qpwPid = 0;

    static InstallFrameworkWatcher* s_instance;
    static std::atomic<bool> s_toolDetected;
};
