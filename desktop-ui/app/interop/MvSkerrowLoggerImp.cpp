#include "MvSkerrowLoggerImp.h"

#include "CLogger.h"
#include "PageCallRunner.h"

#include <cstddef>
#include <string>

using MvSkerrow::PageCallArguments;
using MvSkerrow::PageCallRunner;
using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::JsonRpcProxy;
using Result = PageCallRunner::Result;

namespace {

MvSkerrowLoggerImp* self(MvSkerrow::ScriptableObject* object) {
    return static_cast<MvSkerrowLoggerImp*>(object);
}

// A page's text as one log line of about kMaxLineBytes bytes at most: line breaks
// and other control characters are written as \n, \r or \xNN, so a page cannot
// forge lines of its own, and a longer text is cut (at a character's start)
// and ends in "...".
constexpr std::size_t kMaxLineBytes = 8192;

std::string textOf(const char* msg) {
    std::string out;
    if (!msg) return out;
    for (const char* c = msg; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        std::string piece;
        if (b == '\n') piece = "\\n";
        else if (b == '\r') piece = "\\r";
        else if (b < 0x20 || b == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            piece = {'\\', 'x', digits[b >> 4], digits[b & 15]};
        } else piece.assign(1, *c);
        // Cut only before a character's first byte, never inside it.
        if (out.size() + piece.size() > kMaxLineBytes && (b & 0xc0) != 0x80) {
            out += "...";
            return out;
        }
        out += piece;
    }
    return out;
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
        log->logFatal(textOf(msg).c_str());
}

void MvSkerrowLoggerImp::logError(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logError(textOf(msg).c_str());
}

void MvSkerrowLoggerImp::logWarn(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logWarn(textOf(msg).c_str());
}

void MvSkerrowLoggerImp::logInfo(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logInfo(textOf(msg).c_str());
}

void MvSkerrowLoggerImp::logDebug(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logDebug(textOf(msg).c_str());
}

void MvSkerrowLoggerImp::logTrace(Proxy*, const char* msg) {
    if (CLogger* log = CLogger::instance())
        log->logTrace(textOf(msg).c_str());
}

int MvSkerrowLoggerImp::get_logLevel(Proxy*) {
    CLogger* log = CLogger::instance();
    return log ? log->logLevel() : 0;
}

void MvSkerrowLoggerImp::set_logLevel(Proxy*, int value) {
    if (CLogger* log = CLogger::instance())
        log->setLogLevel(value);
}
