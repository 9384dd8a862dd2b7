#pragma once
// The interface of the page logger "MvSkerrow_Logger": the page writes its
// own lines into the UI log and reads or sets the log level. Each operation
// gets the calling proxy first and ignores it.
#include "MvSkerrowScriptableObject.h"

namespace MvSkerrow {

class Logger : public ScriptableObject {
public:
    using Proxy = Melverin::BrowserComponents::JsonRpcProxy;
    virtual bool get_isLoggingEnabled(Proxy* proxy) = 0;
    virtual void logFatal(Proxy* proxy, const char* msg) = 0;
    virtual void logError(Proxy* proxy, const char* msg) = 0;
    virtual void logWarn(Proxy* proxy, const char* msg) = 0;
    virtual void logInfo(Proxy* proxy, const char* msg) = 0;
    virtual void logDebug(Proxy* proxy, const char* msg) = 0;
    virtual void logTrace(Proxy* proxy, const char* msg) = 0;
    virtual int get_logLevel(Proxy* proxy) = 0;
    virtual void set_logLevel(Proxy* proxy, int value) = 0;
};

}  // namespace MvSkerrow
