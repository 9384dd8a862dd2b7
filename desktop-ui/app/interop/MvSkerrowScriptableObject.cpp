#include "MvSkerrowScriptableObject.h"

#include <algorithm>

namespace MvSkerrow {

ScriptableObject::~ScriptableObject() {
    for (CallScope* scope : m_activeCalls)
        scope->object = nullptr;
}

void ScriptableObject::release() {
    delete this;
}

void ScriptableObject::openScope(ScriptableObject* object, CallScope& scope) {
    scope.object = nullptr;
    scope.hookValue = 0;
    object->enterCall(0);
    // Only a scope that opened is closed.
    object->m_activeCalls.push_back(&scope);
    scope.object = object;
}

void ScriptableObject::closeScope(CallScope& scope) {
    if (!scope.object)
        return;
    ScriptableObject* object = scope.object;
    object->leaveCall(scope.hookValue);
    auto& active = object->m_activeCalls;
    auto it = std::find(active.begin(), active.end(), &scope);
    if (it != active.end())
        active.erase(it);
}

}  // namespace MvSkerrow
