/*
 * Sets up log4cplus, fetches the logger by name and sends the six Log methods through write.
 * log4cplus returns the same logger for the same name, so two objects with one name share its
 * level.
 */
#include "LoggerImp.h"

#include "LogLevels.h"

#include <log4cplus/initializer.h>

#include <QString>

LoggerImp::LoggerImp(const std::wstring& name) {
    // Must precede the level registration and the logger lookup, which both use log4cplus's global
    // state.
    log4cplus::initialize();
    LogLevels::registerExtraLevels();
    m_logger = log4cplus::Logger::getInstance(QString::fromStdWString(name).toStdString());
    m_enabled = true;
}

void LoggerImp::write(log4cplus::LogLevel level, const std::wstring& text) {
    // Tested before the conversion, so a suppressed line costs no UTF-8 copy; forcedLog then skips
    // a second level check.
    if (!m_enabled || !m_logger.isEnabledFor(level)) return;
    m_logger.forcedLog(level, QString::fromStdWString(text).toStdString());
}

void LoggerImp::LogFatal(const std::wstring& text) { write(log4cplus::FATAL_LOG_LEVEL, text); }
void LoggerImp::LogError(const std::wstring& text) { write(log4cplus::ERROR_LOG_LEVEL, text); }
void LoggerImp::LogWarn(const std::wstring& text) { write(log4cplus::WARN_LOG_LEVEL, text); }
void LoggerImp::LogInfo(const std::wstring& text) { write(log4cplus::INFO_LOG_LEVEL, text); }
void LoggerImp::LogDebug(const std::wstring& text) { write(log4cplus::DEBUG_LOG_LEVEL, text); }
void LoggerImp::LogTrace(const std::wstring& text) { write(log4cplus::TRACE_LOG_LEVEL, text); }
