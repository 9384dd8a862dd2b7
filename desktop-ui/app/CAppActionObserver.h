#pragma once

// What a plug-in implements to hear the UI's actions; attached to the
// service object it gets at load. The slot order is fixed (plug-ins are
// built against it); no destructor is called through it.
class CAppActionObserver {
public:
    virtual bool checkNow(bool userInitiated) = 0;
    // json: UTF-8, zero-terminated.
    virtual void settingChanged(const char* json) = 0;
    virtual bool loginStatusChanged(bool signedIn) = 0;
    virtual bool tokenRefreshed() = 0;
};
