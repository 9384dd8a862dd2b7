#pragma once

#include <memory>

class LogSink;

// The desktop UI's process-wide log. File logging is on only when the
// environment variable SK_ENABLE_LOG is "true" (any case) when the singleton
// is made; the log file is <local application data>/Melverin/Melverin
// Trellium/MelverinTrellium.log (its folder is not created), its level from
// SK_LOG_LEVEL (LogLevels::fromEnvironmentText). While off, every call is
// accepted and does nothing. Levels are in the numbering of LogLevels.
// Made and destroyed by one thread before and after any logging from others;
// the log calls themselves may come from any thread.
class CLogger {
public:
    static CLogger* instance();
    static void initialize();
    // Ends file logging and destroys the singleton (log4cplus stays set up).
    static void uninitialize();

    ~CLogger();

    // SK_ENABLE_LOG equals "true" without regard to case; read on every call.
    bool isLoggingEnabled() const;

    // Narrow texts in the locale's encoding (UTF-8).
    void logFatal(const char* text);
    void logError(const char* text);
    void logWarn(const char* text);
    void logInfo(const char* text);
    void logDebug(const char* text);
    void logTrace(const char* text);

    // The named logger's level; 0 while file logging is off.
    int logLevel() const;
    // Ignored while file logging is off.
    void setLogLevel(int level);

private:
    CLogger();
    std::unique_ptr<LogSink> m_sink;
};
