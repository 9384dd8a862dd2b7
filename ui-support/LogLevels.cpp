/*
 * Translates between three notations for a log level: the UI log's numbers, log4cplus's numbers
 * and text. The two switches mirror each other and must be changed together, along with the two
 * name functions when an extra level is involved. Those functions take effect in log4cplus only
 * after registerExtraLevels.
 */
#include "LogLevels.h"

#include <log4cplus/loglevel.h>

#include <QString>

#include <mutex>

namespace {

// Returns a reference, so the names are static. The empty text tells log4cplus that this function
// doesn't know the level and another may be asked.
const log4cplus::tstring& extraLevelName(log4cplus::LogLevel level) {
    static const log4cplus::tstring debugDev = "DEBUGDEV", test = "TEST", perf = "PERF", none;
    switch (level) {
    case 70000: return debugDev;
    case 90000: return test;
    case 80000: return perf;
    default: return none;
    }
}

log4cplus::LogLevel extraLevelOf(const log4cplus::tstring& name) {
    if (name == "DEBUGDEV") return 70000;
    if (name == "TEST") return 90000;
    if (name == "PERF") return 80000;
    // Here the not-set level plays the same part: the name is not one of these three.
    return log4cplus::NOT_SET_LOG_LEVEL;
}

}  // namespace

// Numbers are compared whole, not as a mask: 3 is not FATAL plus ERROR but falls to the default,
// INFO, and fromLog4cplus then reads it back as 8.
int LogLevels::toLog4cplus(int level) {
    switch (level) {
    case 0: return log4cplus::OFF_LOG_LEVEL;
    case 1: return log4cplus::FATAL_LOG_LEVEL;
    case 2: return log4cplus::ERROR_LOG_LEVEL;
    case 4: return log4cplus::WARN_LOG_LEVEL;
    case 16: return log4cplus::DEBUG_LOG_LEVEL;
    case 32: return log4cplus::TRACE_LOG_LEVEL;
    case 64: return 70000;
    case 128: return 90000;
    case 256: return 80000;
    case -1: return log4cplus::NOT_SET_LOG_LEVEL;
    default: return log4cplus::INFO_LOG_LEVEL;
    }
}

int LogLevels::fromLog4cplus(int log4cplusLevel) {
    switch (log4cplusLevel) {
    case log4cplus::TRACE_LOG_LEVEL: return 32;
    case log4cplus::DEBUG_LOG_LEVEL: return 16;
    case log4cplus::WARN_LOG_LEVEL: return 4;
    case log4cplus::ERROR_LOG_LEVEL: return 2;
    case log4cplus::FATAL_LOG_LEVEL: return 1;
    case log4cplus::OFF_LOG_LEVEL: return 0;
    case 70000: return 64;
    case 80000: return 256;
    case 90000: return 128;
    case log4cplus::NOT_SET_LOG_LEVEL: return -1;
    default: return 8;
    }
}

// The whole text must match, blanks included: "warn" gives 4, but "warn " gives 16, as does an
// empty text.
int LogLevels::fromEnvironmentText(const std::string& text) {
    const QString t = QString::fromStdString(text);
    auto is = [&](const char* name) { return t.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("Verbose") || is("Trace")) return 32;
    if (is("Debug")) return 16;
    if (is("Info")) return 8;
    if (is("Warn")) return 4;
    if (is("Error")) return 2;
    if (is("Fatal")) return 1;
    return 16;
}

void LogLevels::registerExtraLevels() {
    static std::once_flag once;
    // log4cplus adds a pushed method to its list on every call, so the flag keeps repeated or
    // concurrent calls from adding them again.
    std::call_once(once, [] {
        log4cplus::getLogLevelManager().pushToStringMethod(extraLevelName);
        log4cplus::getLogLevelManager().pushFromStringMethod(extraLevelOf);
    });
}
