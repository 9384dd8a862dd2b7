#include "InteropLog.h"

#include "CLogger.h"

void InteropLog::debug(const char* text) {
    if (CLogger* log = CLogger::instance())
        log->logDebug(text);
}

void InteropLog::warn(const char* text) {
    if (CLogger* log = CLogger::instance())
        log->logWarn(text);
}

void InteropLog::error(const char* text) {
    if (CLogger* log = CLogger::instance())
        log->logError(text);
}
