#pragma once

#include "LoggerImp.h"

#include <log4cplus/appender.h>

#include <memory>
#include <string>

// Where the UI log's lines go while file logging is on: one LoggerImp named
// by the log file's path, whose lines reach the root logger's two appenders:
// a rolling file appender (the log file, rolled at maxFileSize bytes into
// "<file>.1" ... "<file>.<maxBackupIndex>", with a lock file so that several
// processes roll it in turn) and the debugger-output appender, both with the
// pattern layout Pattern. Levels are in the UI log's numbering (LogLevels).
// Destroying the sink takes its appenders off the root logger again.
class LogSink {
public:
    static const char* const Pattern;  // "%d{%Y-%m-%dT%H:%M:%S.%qZ} [%t] [%c %p] %m%n"
    static constexpr long DefaultMaxFileSize = 5242880;
    static constexpr int DefaultMaxBackupIndex = 20;

    LogSink(const std::wstring& logPath, int level, long maxFileSize = DefaultMaxFileSize,
            int maxBackupIndex = DefaultMaxBackupIndex);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void logFatal(const std::wstring& text) { m_imp.LogFatal(text); }
    void logError(const std::wstring& text) { m_imp.LogError(text); }
    void logWarn(const std::wstring& text) { m_imp.LogWarn(text); }
    void logInfo(const std::wstring& text) { m_imp.LogInfo(text); }
    void logDebug(const std::wstring& text) { m_imp.LogDebug(text); }
    void logTrace(const std::wstring& text) { m_imp.LogTrace(text); }

    // The named logger's level (the root keeps the one it got at set-up).
    int level();
    void setLevel(int level);

private:
    LoggerImp m_imp;
    log4cplus::SharedAppenderPtr m_file;
    log4cplus::SharedAppenderPtr m_debugOutput;
};
