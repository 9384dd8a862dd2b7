#pragma once
// The page logger: forwards each page call to the UI log (CLogger). A
// missing or null "msg" is logged as the empty text. Each text is written as
// one line: line breaks and other control characters appear as \n, \r or
// \xNN, and a text longer than 8 KiB is cut and ends in "...". While file logging is
// off every call succeeds and does nothing (the level reads 0). Calls fail
// only as every page call does (unreadable parameters, a member of the
// wrong kind, an unknown function). UI thread only.
#include "MvSkerrowLogger.h"

class MvSkerrowLoggerImp : public MvSkerrow::Logger {
public:
    // The factory the main window registers under "MvSkerrow_Logger": a new
    // object on every call.
    static Melverin::BrowserComponents::ScriptableObject* create(Proxy* proxy, void* userData);

    Melverin::BrowserComponents::CallResult invoke(Proxy* proxy, const char* functionName,
                                                   const char* params) override;

    bool get_isLoggingEnabled(Proxy* proxy) override;
    void logFatal(Proxy* proxy, const char* msg) override;
    void logError(Proxy* proxy, const char* msg) override;
    void logWarn(Proxy* proxy, const char* msg) override;
    void logInfo(Proxy* proxy, const char* msg) override;
    void logDebug(Proxy* proxy, const char* msg) override;
    void logTrace(Proxy* proxy, const char* msg) override;
    int get_logLevel(Proxy* proxy) override;
    void set_logLevel(Proxy* proxy, int value) override;

protected:
    ~MvSkerrowLoggerImp() override = default;
};
