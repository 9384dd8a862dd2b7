#pragma once

#include <string>
#include <vector>

// The record objects of the analytics library. They are made by Create
// (null when creation fails) and freed by Release; a waypoint owns the states
// added to it and a state the attributes added to it, so releasing a waypoint
// frees everything in it. Not thread-safe.

class CMLAttribute {
public:
    static CMLAttribute* Create(const wchar_t* name, const wchar_t* value);
    void Release();
    const std::wstring& Name() const { return m_name; }
    const std::wstring& Value() const { return m_value; }

private:
    CMLAttribute(std::wstring name, std::wstring value) : m_name(std::move(name)), m_value(std::move(value)) {}
    std::wstring m_name;
    std::wstring m_value;
};

class CMLState {
public:
    static CMLState* Create(const wchar_t* name);
    void Release();
    // Takes ownership of attribute; false (ownership stays) for a null one.
    bool AddAttribute(CMLAttribute* attribute);
    const std::wstring& Name() const { return m_name; }
    const std::vector<CMLAttribute*>& Attributes() const { return m_attributes; }

private:
    explicit CMLState(std::wstring name) : m_name(std::move(name)) {}
    ~CMLState();
    std::wstring m_name;
    std::vector<CMLAttribute*> m_attributes;
};

class CMLWaypoint {
public:
    static CMLWaypoint* Create(const wchar_t* name);
    void Release();
    // Takes ownership of state; false (ownership stays) for a null one.
    bool AddState(CMLState* state);
    // The first state added with that name (any state when name is null); null when none.
    CMLState* GetState(const wchar_t* name = nullptr) const;
    const std::wstring& Name() const { return m_name; }
    const std::vector<CMLState*>& States() const { return m_states; }

private:
    explicit CMLWaypoint(std::wstring name) : m_name(std::move(name)) {}
    ~CMLWaypoint();
    std::wstring m_name;
    std::vector<CMLState*> m_states;
};

// Names whose creation fails, set from the configuration (FailCreate).
namespace TallyxFailures {
void set(const std::vector<std::wstring>& names);
bool fails(const std::wstring& name);
}  // namespace TallyxFailures
