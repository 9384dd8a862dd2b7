/*
 * Builds the logging chain for one log file: a line enters through the named logger in m_imp,
 * passes its level check and climbs to the root logger, where the two appenders write it. The
 * constructor hangs the appenders on the root and the destructor takes them off. As the root is
 * shared by the process, two sinks alive together would each receive the other's lines.
 */
#include "LogSink.h"

#include "DebugOutputAppender.h"
#include "LogLevels.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>

#include <QString>

const char* const LogSink::Pattern = "%d{%Y-%m-%dT%H:%M:%S.%qZ} [%t] [%c %p] %m%n";

// m_imp is built first, and its constructor initializes log4cplus before any appender is made.
LogSink::LogSink(const std::wstring& logPath, int level, long maxFileSize, int maxBackupIndex) : m_imp(logPath) {
    const int log4cplusLevel = LogLevels::toLog4cplus(level);
    m_imp.logger().setLogLevel(log4cplusLevel);

    log4cplus::helpers::Properties properties;
    // The common prefix is stripped by getPropertySubset below, so the appender sees plain File,
    // MaxFileSize and so on. With the default limits, the log and its 20 backups take about 21 x
    // 5242880 = 110100480 bytes.
    properties.setProperty("appender.FILE.File", QString::fromStdWString(logPath).toStdString());
    properties.setProperty("appender.FILE.MaxFileSize", std::to_string(maxFileSize));
    properties.setProperty("appender.FILE.MaxBackupIndex", std::to_string(maxBackupIndex));
    properties.setProperty("appender.FILE.UseLockFile", "true");
    // log4cplus takes narrow text here: the lines are handed over as UTF-8
    // and written as they are, so the file is UTF-8.
    m_file = new log4cplus::RollingFileAppender(properties.getPropertySubset("appender.FILE."));
    m_file->setLayout(std::make_unique<log4cplus::PatternLayout>(Pattern));

    m_debugOutput = new DebugOutputAppender();
    m_debugOutput->setLayout(std::make_unique<log4cplus::PatternLayout>(Pattern));

    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setAdditivity(false);
    root.addAppender(m_file);
    root.addAppender(m_debugOutput);
    root.setLogLevel(log4cplusLevel);
}

LogSink::~LogSink() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Detached before being closed, so that no line reaches a closed appender.
    root.removeAppender(m_file);
    root.removeAppender(m_debugOutput);
    m_file->close();
    m_debugOutput->close();
}

int LogSink::level() { return LogLevels::fromLog4cplus(m_imp.logger().getLogLevel()); }

// Only the named logger is changed; log4cplus doesn't check the root's level again for lines
// coming up from it. With -1 the logger has no level of its own and uses the root's.
void LogSink::setLevel(int level) { m_imp.logger().setLogLevel(LogLevels::toLog4cplus(level)); }
