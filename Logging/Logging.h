#pragma once

#include <QMutex>
#include <QString>

#include <atomic>

// Levels of the process-wide log. A message is written when its level is at
// or above the current level. Values reach log files and settings: never renumber.
enum LOG_LEVEL { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, FATAL = 5 };

// The process-wide text log: one UTF-8 file per program, "<program>.log" in the
// folder given to init, one line per message, readable by the program's
// account only (mode 0600; an older file of a wider mode is narrowed). A "LogLevel.ini" beside the log
// overrides the level; a log larger than 10 MiB is deleted and started anew.
// Every member may be called from any thread; lines never interleave.
class Logging {
public:
    ~Logging();
    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    static Logging& instance();

    // Creates folder (with parents), sets configured and current level and
    // the log path <folder>/<program file name>.log, then applies the
    // override file and size limit once. May be called again; the last wins.
    void init(const QString& folder, LOG_LEVEL level);
    // init with the default folder: <Local AppData>/Melverin/.MlvnQuillary/Log/.
    void init(LOG_LEVEL level);

    // Writes one line when level >= the current level. Before the path is set
    // (no init yet) every message is dropped.
    void LogMessage(LOG_LEVEL level, const char* sourceFile, const int& line, const QString& message);

    LOG_LEVEL getLoggingLevel() const;
    // Sets the current level only; the next message's override step returns it
    // to the configured level or to the level of "LogLevel.ini".
    void getLoggingLevel(LOG_LEVEL level);
    void setLoggingLevel(LOG_LEVEL level);
    void setLogSourceInfo(bool on);
    QString getLoggingFilePath() const;
    // Applies "LogLevel.ini" and the 10 MiB limit. Always returns true.
    bool rotateLogFile();

    // The level's name as written in log lines; values outside 0..5 give "INFO".
    static QString levelName(int level);
    // The default folder used by init(level).
    static QString defaultLogFolder();

private:
    Logging();
    void applyOverrideFile(const QString& path);
    void deleteIfTooLarge(const QString& path);
    QString logPath() const;
    bool ensureOpen();  // with m_mutex held
    void closeFile();   // with m_mutex held

    std::atomic<int> m_currentLevel{INFO};
    std::atomic<int> m_configuredLevel{INFO};
    QString m_logFilePath;
    std::atomic<bool> m_sourceInfo{false};
    int m_fd = -1;                // the open log file; reopened when the path changes
    mutable QMutex m_mutex;       // guards the log file, m_fd and m_logFilePath
    mutable QMutex m_levelFileMutex;  // one reader/writer of "LogLevel.ini" at a time
};

// Logs text at a level with this source file and line.
#define QYLOG(level, text)                                                   \
    do {                                                                     \
        const int quillaryLogLine_ = __LINE__;                               \
        Logging::instance().LogMessage((level), __FILE__, quillaryLogLine_, (text)); \
    } while (0)
