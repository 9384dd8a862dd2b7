#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>

// The UI's crash handler on the process's fatal-signal handler: at a crash
// the dump goes to <temporary folder>/app_minidump.dmp and the crash-report
// sender "faultpost" beside the program runs with the product's description
// (waited for), then the process ends. Its counters live per version under
// HKCU "Software\Melverin\Melverin Trellium\<version>": "crashCount",
// "SessionStartCount", "SessionCleanCloseCount" (DWORD), "uptime" (CPU time)
// and "calUptime" (wall-clock time; QWORD, 100-ns units). Since nothing may be
// written at the crash itself, a session is marked open ("SessionOpen" 1)
// while it runs; a start that finds the previous session still open counts
// its crash then. The sender's arguments are prepared ahead (refreshed every
// 30 s) with the crash count the crash will make. When the dump cannot be
// written (another account's file at its name), "/DMP" names no file.
// UI thread only.
class CUiCrashHandler {
public:
    // Makes the handler (counting this session's start) and installs it.
    static void install(const QString& displayName, const QString& productVersion, const QString& locale);
    static CUiCrashHandler* instance();
    static void destroyInstance();

    // A normal end: the run times and one clean close are stored.
    void recordCleanClose();
    // The sender's arguments for the current counters and times.
    QStringList buildArguments() const;
    QString counterKey() const { return m_key; }
    QString dumpPath() const;

    quint32 crashCount() const { return m_crashCount; }
    quint32 sessionStartCount() const { return m_startCount; }
    quint32 sessionCleanCloseCount() const { return m_cleanCount; }

private:
    CUiCrashHandler(const QString& displayName, const QString& productVersion, const QString& locale);
    void updateTimes();
    void refreshPlan();

    QString m_folder;
    QString m_displayName;
    QString m_version;
    QString m_locale;
    quint32 m_lcid = 0;
    QString m_key;
    quint32 m_crashCount = 0;
    quint32 m_startCount = 0;
    quint32 m_cleanCount = 0;
    quint64 m_storedCpu = 0;
    quint64 m_storedWall = 0;
    quint64 m_cpu = 0;   // stored + this session's, 100 ns
    quint64 m_wall = 0;  // stored + this session's, 100 ns
    qint64 m_sessionSeconds = 0;
    qint64 m_startMs = 0;
    QTimer m_refresh;
};
