#pragma once

#include <string>

// One command of the host as an update handler sees it: its name, and the
// check mark and enabled state the handler sets.
class CThrenicCommand {
public:
    explicit CThrenicCommand(std::wstring name) : m_name(std::move(name)) {}
    const std::wstring& name() const { return m_name; }
    void SetChecked(bool checked) { m_checked = checked; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool checked() const { return m_checked; }
    bool enabled() const { return m_enabled; }

private:
    std::wstring m_name;
    bool m_checked = false;
    bool m_enabled = true;
};

// Handlers an add-in registers: execute runs the command (command may be
// null), update sets the command's state and returns true when it did.
typedef void (*ThrenicExecuteHandler)(CThrenicCommand* command);
typedef bool (*ThrenicUpdateHandler)(CThrenicCommand* command);
