#pragma once

#include "module/CModule.h"

#include <QMutex>
#include <map>
#include <memory>
#include <string>

// The process-wide registry of run-time libraries: each is loaded once (see
// CModule for which libraries load) and stays loaded until the process
// ends, so the function pointers it hands out stay valid.
class CModuleManager {
public:
    static CModuleManager& Instance();
    // The named export of the library; null, after a message, when the
    // library cannot be loaded or has no such function. Paths that differ
    // only in letter case name one library.
    void* GetProcAddress(const std::wstring& library, const std::wstring& function);

private:
    CModuleManager() = default;
    QMutex m_mutex;
    std::map<std::wstring, std::unique_ptr<CModule>> m_modules;
};
