#include "CThrenicCommandManager.h"

void CThrenicCommandManager::SetCommandHandler(const wchar_t* name, ThrenicExecuteHandler execute,
                                               ThrenicUpdateHandler update) {
    if (!name) return;
    if (!m_handlers.count(name)) m_order.push_back(name);
    m_handlers[name] = {execute, update};
}

bool CThrenicCommandManager::Execute(const std::wstring& name) {
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end() || !it->second.execute) return false;
    CThrenicCommand command(name);
    it->second.execute(&command);
    return true;
}

bool CThrenicCommandManager::Update(const std::wstring& name, CThrenicCommand& command) {
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end() || !it->second.update) return false;
    return it->second.update(&command);
}
