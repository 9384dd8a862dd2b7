#pragma once

#include "CThrenicCommand.h"

#include <map>
#include <string>
#include <vector>

// The host's table of commands: a name maps to an execute handler and an
// optional update handler. Registering a name again replaces its handlers.
class CThrenicCommandManager {
public:
    void SetCommandHandler(const wchar_t* name, ThrenicExecuteHandler execute, ThrenicUpdateHandler update);
    // Runs the execute handler of name; false when no such command.
    bool Execute(const std::wstring& name);
    // Runs the update handler of name on command; false when there is none.
    bool Update(const std::wstring& name, CThrenicCommand& command);
    // The names in the order they were first registered.
    const std::vector<std::wstring>& names() const { return m_order; }

private:
    struct Handlers {
        ThrenicExecuteHandler execute = nullptr;
        ThrenicUpdateHandler update = nullptr;
    };
    std::map<std::wstring, Handlers> m_handlers;
    std::vector<std::wstring> m_order;
};
