#pragma once
// The UI's sign-in reactor: passes sign-in and sign-out to the page (as its
// "MvSkerrow_Interop.loggedIn" event) and to the plug-ins, and token
// refreshes to the plug-ins only. Called on the thread the sign-in client
// relays its events on (the UI thread).
#include "CWebServiceClientReactor.h"

class MvSkerrowWebServiceClientReactor : public CWebServiceClientReactor {
public:
    void loggedIn() override;
    void loggedOut() override;
    void tokenRefreshed() override;
};
