#include "CLogger.h"

#include "CSkerrowSettings.h"
#include "LogLevels.h"
#include "LogSink.h"

#include <QString>

#include <cstdlib>

namespace {

CLogger* g_logger = nullptr;

std::wstring wide(const char* text) { return QString::fromUtf8(text ? text : "").toStdWString(); }

}  // namespace

CLogger* CLogger::instance() {
    if (!g_logger) g_logger = new CLogger();
    return g_logger;
}

void CLogger::initialize() { instance(); }

void CLogger::uninitialize() {
    delete g_logger;
    g_logger = nullptr;
}

CLogger::CLogger() {
    if (!isLoggingEnabled()) return;
    std::wstring folder;
    CSkerrowSettings::getLocalAppdataSkerrowPath(folder);
    const std::wstring path = folder + L"/MelverinTrellium.log";
    const char* levelText = std::getenv("SK_LOG_LEVEL");
    const int level = LogLevels::fromEnvironmentText(levelText ? levelText : "");
    m_sink = std::make_unique<LogSink>(path, level);
}

CLogger::~CLogger() = default;

bool CLogger::isLoggingEnabled() const {
    const char* value = std::getenv("SK_ENABLE_LOG");
    return value && QString::fromUtf8(value).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void CLogger::logFatal(const char* text) { if (m_sink) m_sink->logFatal(wide(text)); }
void CLogger::logError(const char* text) { if (m_sink) m_sink->logError(wide(text)); }
void CLogger::logWarn(const char* text) { if (m_sink) m_sink->logWarn(wide(text)); }
void CLogger::logInfo(const char* text) { if (m_sink) m_sink->logInfo(wide(text)); }
void CLogger::logDebug(const char* text) { if (m_sink) m_sink->logDebug(wide(text)); }
void CLogger::logTrace(const char* text) { if (m_sink) m_sink->logTrace(wide(text)); }

int CLogger::logLevel() const { return m_sink ? m_sink->level() : 0; }

void CLogger::setLogLevel(int level) {
    if (m_sink) m_sink->setLevel(level);
}
