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

    // Watches test until it is false, polling once a second, or until
    // maxWaitMs() has passed (then logged at WARN with holder(), the account
    // that held things up, and watching ends); true when it was true at
    // least once.
    bool watch(const QString& label, const Test& test, const std::function<QString()>& holder = {});
    // The longest one watch waits (default 30 minutes; the service sets it
    // from its settings). Thread-safe.
    static void setMaxWaitMs(qint64 ms);
    static qint64 maxWaitMs();

    // Whether the install program's mutex or the installation token is held.
    // Both only open an existing mutex: the probe never creates one, so an
    // installer starting at that moment is never refused.
    static bool isInstallServiceRunning();
    static bool isInstallFrameworkRunning();
    bool isUninstallerRunning();
    bool isQPWUpdateRunning();
    // The image path looks like the vendor's uninstall tool: it ends with
    // "Unbinder.exe" (any case) and contains "melverin shared" in lower case.
    static bool isUninstallerPath(const QString& path);
    // The uninstall tool counts only as the real one: a process of root
    // running a root-owned program from inside sharedComponentsFolder()
    // (a copy under another name or elsewhere, or one another account runs,
    // holds nothing up).
    static bool isUninstallerProcess(pid_t pid);
    // The vendor's shared-components folder: <Program Files>/Common Files/Melverin Shared.
    static QString sharedComponentsFolder();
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

    bool isToolRunning(pid_t& remembered, const std::function<bool(pid_t)>& test);

    pid_t m_uninstallerPid = 0;
    pid_t m_qpwPid = 0;

    static InstallFrameworkWatcher* s_instance;
    static std::atomic<bool> s_toolDetected;
    static std::atomic<qint64> s_maxWaitMs;
};
