/*
 * Implements the tree of waypoints, states and attributes, in which deleting a parent releases its
 * children. The Create methods first ask a shared list of failing names, which TallyxFailures::set
 * replaces as a whole, so a new list affects later creations but not existing objects.
 */
#include "TallyxObjects.h"

#include <algorithm>

namespace {
std::vector<std::wstring>& failingNames() {
    static std::vector<std::wstring> names;
    return names;
}
// Constructing a wstring from a null pointer is undefined, so null becomes empty text.
std::wstring text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }
}  // namespace

void TallyxFailures::set(const std::vector<std::wstring>& names) { failingNames() = names; }
bool TallyxFailures::fails(const std::wstring& name) {
    const std::vector<std::wstring>& names = failingNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

CMLAttribute* CMLAttribute::Create(const wchar_t* name, const wchar_t* value) {
    if (!name || TallyxFailures::fails(name)) return nullptr;
    return new CMLAttribute(name, text(value));
}
// Deletes the object itself, so it must come from Create and must not already belong to a state.
void CMLAttribute::Release() { delete this; }

CMLState* CMLState::Create(const wchar_t* name) {
    if (!name || TallyxFailures::fails(name)) return nullptr;
    return new CMLState(name);
}
CMLState::~CMLState() {
    for (CMLAttribute* a : m_attributes) a->Release();
}
void CMLState::Release() { delete this; }
bool CMLState::AddAttribute(CMLAttribute* attribute) {
    if (!attribute) return false;
    // Each entry is released once by the destructor, so the same attribute must not be added twice
    // or to two states.
    m_attributes.push_back(attribute);
    return true;
}

CMLWaypoint* CMLWaypoint::Create(const wchar_t* name) {
    if (!name || TallyxFailures::fails(name)) return nullptr;
    return new CMLWaypoint(name);
}
CMLWaypoint::~CMLWaypoint() {
    for (CMLState* s : m_states) s->Release();
}
void CMLWaypoint::Release() { delete this; }
bool CMLWaypoint::AddState(CMLState* state) {
    if (!state) return false;
    // The waypoint releases each entry in its destructor, so a state may be added just once, to
    // one waypoint.
    m_states.push_back(state);
    return true;
}
CMLState* CMLWaypoint::GetState(const wchar_t* name) const {
    for (CMLState* s : m_states)
        if (!name || s->Name() == name) return s;
    return nullptr;
}
