#pragma once

#include "registry/Registry.h"

#include <memory>
#include <string>

// A small reader of one registry key in the 64-bit view. open closes any open
// key first; a key asked for under HKLM that does not exist there is opened
// under HKCU with the same path. Reads of a key that is not open give false
// or empty texts.
class CMvUiRegistryAccess {
public:
    CMvUiRegistryAccess();
    CMvUiRegistryAccess(Registry::Hive root, const std::wstring& subKey);
    virtual ~CMvUiRegistryAccess();

    // True when a key is open afterwards.
    virtual bool open(Registry::Hive root, const std::wstring& subKey);
    virtual void close();

    // The name of the sub-key at index (in the registry's order); false when
    // there is none.
    bool enumKey(int index, std::wstring& name) const;
    // The value's text when it is a plain string (REG_SZ), else empty.
    std::wstring getStringValue(const std::wstring& valueName) const;
    bool isOpen() const { return m_registry != nullptr; }

private:
    std::unique_ptr<Registry> m_registry;
    QString m_path;
};
