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
    QMutexLocker lock(&m_mutex);
    const std::wstring key = StrUtil::ToLower(library);
    auto it = m_modules.find(key);
    if (it == m_modules.end()) {
        // The file is loaded under the spelling that exists on disk; its
        // lower-cased text is only the registry's key.
        std::wstring path = library;
        if (!QFileInfo::exists(QString::fromStdWString(path)) && QFileInfo::exists(QString::fromStdWString(key))) path = key;
        it = m_modules.emplace(key, std::make_unique<CModule>(path)).first;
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
