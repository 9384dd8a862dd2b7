#pragma once
// Base of the program's page-callable objects (the interop object and the
// page logger). It knows the page calls running on it, so that an object
// that one of its own calls destroys is not touched again once that call
// returns. UI thread only.
#include "ScriptableObject.h"

#include <vector>

namespace MvSkerrow {

class ScriptableObject;

// Stack record of one running page call. object is cleared when the object
// is destroyed while the call runs; hookValue is what leaveCall gets (0).
struct CallScope {
    ScriptableObject* object = nullptr;
    int hookValue = 0;
};

class ScriptableObject : public Melverin::BrowserComponents::ScriptableObject {
public:
    // Deletes the object.
    void release() override;
    // Hooks around every page call; empty in this program.
    virtual void enterCall(int) {}
    virtual void leaveCall(int) {}

    // Opens a call scope on object: enterCall(0), then the scope joins
    // activeCalls.
    static void openScope(ScriptableObject* object, CallScope& scope);
    // Closes it: when the object still exists, leaveCall(hookValue) and the
    // first entry equal to &scope leaves activeCalls; otherwise nothing.
    static void closeScope(CallScope& scope);

    // The scopes of the calls running now, oldest first.
    const std::vector<CallScope*>& activeCalls() const { return m_activeCalls; }

protected:
    ScriptableObject() = default;
    // Clears the object of every scope still running on it.
    ~ScriptableObject() override;

private:
    std::vector<CallScope*> m_activeCalls;
};

}  // namespace MvSkerrow
