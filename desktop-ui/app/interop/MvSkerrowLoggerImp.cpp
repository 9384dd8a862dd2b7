#include "MvSkerrowLoggerImp.h"

#include "CLogger.h"
#include "PageCallRunner.h"

using MvSkerrow::PageCallArguments;
using MvSkerrow::PageCallRunner;
using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::JsonRpcProxy;
using Result = PageCallRunner::Result;

namespace {

MvSkerrowLoggerImp* self(MvSkerrow::ScriptableObject* object) {
    return static_cast<MvSkerrowLoggerImp*>(object);
}

const char* textOf(const char* msg) {
    return msg ? msg : "";
}

#define LOG_FUNCTION(NAME)                                                                                     \
    {#NAME, [](MvSkerrow::ScriptableObject* object, JsonRpcProxy* p, PageCallArguments& a) -> PageCallRunner::Thunk { \
         MvSkerrowLoggerImp* o = self(object);                                                                 \
         const char* msg = a.text("msg");                                                                      \
         return [=]() -> Result {                                                                              \
             o->NAME(p, msg);                                                                                  \
             return Result();                                                                                  \
         };                                                                                                    \
     }}

const PageCallRunner::Entry kTable[] = {
    {"get_isLoggingEnabled",
     [](MvSkerrow::ScriptableObject* object, JsonRpcProxy* p, PageCallArguments&) -> PageCallRunner::Thunk {
         return [=]() -> Result { return Result(Json::Value(self(object)->get_isLoggingEnabled(p))); };
     }},
    LOG_FUNCTION(logFatal),
    LOG_FUNCTION(logError),
    LOG_FUNCTION(logWarn),
    LOG_FUNCTION(logInfo),
    LOG_FUNCTION(logDebug),
    LOG_FUNCTION(logTrace),
    {"get_logLevel",
     [](MvSkerrow::ScriptableObject* object, JsonRpcProxy* p, PageCallArguments&) -> PageCallRunner::Thunk {
         return [=]() -> Result { return Result(Json::Value(self(object)->get_logLevel(p))); };
     }},
    {"set_logLevel",
     [](MvSkerrow::ScriptableObject* object, JsonRpcProxy* p, PageCallArguments& a) -> PageCallRunner::Thunk {
         const int value = a.integer("value");
         return [=]() -> Result {
             self(object)->set_logLevel(p, value);
             return Result();
         };
     }},
};

}  // namespace

Melverin::BrowserComponents::ScriptableObject* MvSkerrowLoggerImp::create(Proxy*, void*) {
    return new MvSkerrowLoggerImp;
}

CallResult MvSkerrowLoggerImp::invoke(Proxy* proxy, const char* functionName, const char* params) {
    return PageCallRunner::dispatch(this, proxy, functionName, params, kTable, sizeof(kTable) / sizeof(kTable[0]));
}

bool MvSkerrowLoggerImp::get_isLoggingEnabled(Proxy*) {
    CLogger* log = CLogger::instance();
    return log && log->isLoggingEnabled();
}

void MvSkerrowLoggerImp::logFatal(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logFatal(textOf(msg));
}

void MvSkerrowLoggerImp::logError(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logError(textOf(msg));
}

void MvSkerrowLoggerImp::logWarn(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logWarn(textOf(msg));
}

void MvSkerrowLoggerImp::logInfo(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logInfo(textOf(msg));
}

void MvSkerrowLoggerImp::logDebug(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logDebug(textOf(msg));
}

void MvSkerrowLoggerImp::logTrace(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logTrace(textOf(msg));
}

int MvSkerrowLoggerImp::get_logLevel(Proxy*) {
    CLogger* log = CLogger::instance();
    return log ? log->logLevel() : 0;
}

void MvSkerrowLoggerImp::set_logLevel(Proxy*, int value) {
    if (CLogger* log = CLogger::instance())
        log->setLogLevel(value);
}
