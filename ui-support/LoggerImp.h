#pragma once

#include <log4cplus/logger.h>

#include <string>

// One named log4cplus logger written through by the UI log. Its name is the
// full path of the log file, so every line's logger field shows that path.
// The first one made in a process registers the extra level names
// (LogLevels). Each operation logs its text (converted to UTF-8) at its level
// when the logger is enabled for that level; nothing is reported.
class LoggerImp {
public:
    explicit LoggerImp(const std::wstring& name);

    void LogFatal(const std::wstring& text);
    void LogError(const std::wstring& text);
    void LogWarn(const std::wstring& text);
    void LogInfo(const std::wstring& text);
    void LogDebug(const std::wstring& text);
    void LogTrace(const std::wstring& text);

    log4cplus::Logger& logger() { return m_logger; }

private:
    void write(log4cplus::LogLevel level, const std::wstring& text);

    log4cplus::Logger m_logger;
    bool m_enabled = false;
};
