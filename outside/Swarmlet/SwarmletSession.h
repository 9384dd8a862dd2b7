#pragma once

// Stand-in for the maker's wrapper library of the peer-assisted client
// ("MvDownload"): a session through which the client serves one package over
// its local address. Driven by files under <common application data>/Swarmlet
// (see SwarmletFiles.h), so tests and the demo can set up any situation.

#if defined(MVDOWNLOAD_BUILD)
#define MVDOWNLOAD_API __attribute__((visibility("default")))
#else
#define MVDOWNLOAD_API
#endif

class MVDOWNLOAD_API SwarmletSession {
public:
    // Error numbers of getError.
    enum Error {
        Ok = 0,
        NotInstalled = 1,  // the client is not installed on the machine
        NetworkError = 5,  // the client cannot be reached
        ProxyAuthentication = 10,
    };
    // The state pauseResume leaves (a session waiting to be resumed).
    static constexpr int kWaiting = 3;

    // app: the caller's application name; url and query (UTF-8, may be null)
    // name the package served. Null only when out of memory.
    static SwarmletSession* createSwarmletSession(const char* app, const char* url, const char* query);
    static void destroy(SwarmletSession* session);

    // Non-zero when the client must be installed first.
    virtual int needsInstall() = 0;
    // Opens the session with the client: 0, or -1 with getError set.
    virtual int start(int* reserved) = 0;
    // 0 when closed.
    virtual int close() = 0;
    // Toggles pause; -1 when the session is not started.
    virtual int pauseResume() = 0;
    // Tells the client the caller is done with url's file (null: all).
    virtual void release(const char* url) = 0;
    virtual int getState() = 0;
    virtual int getError() = 0;

protected:
    virtual ~SwarmletSession() = default;
};
