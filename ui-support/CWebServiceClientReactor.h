#pragma once

// Base of the UI's sign-in reactors: CWebServiceClient calls every added
// reactor on each sign-in event, on the thread the libraries report it on.
// Every operation is empty here.
class CWebServiceClientReactor {
public:
    CWebServiceClientReactor() = default;
    virtual ~CWebServiceClientReactor() = default;
    virtual void loggedIn() {}
    virtual void loggedOut() {}
    virtual void reserved() {}  // never called
    virtual void tokenRefreshed() {}
};
