#include "module/CModuleManager.h"

#include "msg/MsgUtil.h"
#include "util/StrUtil.h"

#include <QFileInfo>
#include <QString>

CModuleManager& CModuleManager::Instance()
{
    static CModuleManager manager;
    return manager;
}

void* CModuleManager::GetProcAddress(const std::wstring& library, const std::wstring& function)
{
    const std::wstring key = StrUtil::ToLower(library);
    QMutexLocker lock(&m_mutex);
    auto it = m_modules.find(key);
    if (it == m_modules.end()) {
        // Loaded outside the lock: a failed load reports to the user, whose
        // handler may call back into the engine.
        lock.unlock();
        // The file is loaded under the spelling that exists on disk; its
        // lower-cased text is only the registry's key.
        std::wstring path = library;
        if (!QFileInfo::exists(QString::fromStdWString(path)) && QFileInfo::exists(QString::fromStdWString(key))) path = key;
        auto module = std::make_unique<CModule>(path);
        lock.relock();
        it = m_modules.emplace(key, std::move(module)).first;  // keeps an entry another thread made meanwhile
    }
    const std::string name = QString::fromStdWString(function).toStdString();
    void* address = it->second->symbol(name);
    lock.unlock();
    if (!address)
        MsgUtil::ThrowSystemMessage(
            0, QStringLiteral("%1 is not found in %2.").arg(QString::fromStdWString(function), QString::fromStdWString(key)).toStdWString(),
            16);
    return address;
}
