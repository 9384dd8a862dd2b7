/*
 * Gives handle-style access to registry keys over the Registry layer, with Windows error codes as
 * results. No handle is kept: Open tests that the key can be opened and stores root, access and
 * path, and later reads, writes and enumerations build a fresh Registry from them. Open must
 * therefore succeed first, except for Create, which takes its own root and path. The two
 * enumeration positions are the only other state, and a successful Open and Close both set them to
 * zero.
 */
#include "registry/CRegistry.h"

#include "registry/Registry.h"

#include <QString>

namespace {

// Any root but HKEY_CURRENT_USER ends up in the local machine hive, so Open and Create ask
// knownRoot first. Of the access bits only KEY_WOW64_64KEY counts: KEY_READ alone gives the 32-bit
// view.
Registry registryOf(HKEY root, uint32_t access)
{
    const auto hive = root == HKEY_CURRENT_USER ? Registry::Hive::CurrentUser : Registry::Hive::LocalMachine;
    return Registry(hive, (access & KEY_WOW64_64KEY) ? Registry::View::Bits64 : Registry::View::Bits32);
}

bool knownRoot(HKEY root)
{
    return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

uint32_t codeOf(Registry::Status status)
{
    switch (status) {
    case Registry::Status::Ok: return 0;
    case Registry::Status::NotFound: return 2;
    case Registry::Status::WrongType: return 13;
    case Registry::Status::InvalidArgument: return 87;
    case Registry::Status::Damaged: return 1009;
    case Registry::Status::IoError: return 5;
    }
    return 1627;
}

QString qs(const wchar_t* s) { return QString::fromWCharArray(s ? s : L""); }

// A multi-string becomes one text with a zero character between its parts. Binary data is read as
// UTF-16, and halving the byte count drops an odd last byte: 7 bytes give 3 characters.
QString dataText(const RegistryValue& value)
{
    switch (value.type) {
    case RegistryValue::Type::MultiString: return value.data.toStringList().join(QChar(0));
    case RegistryValue::Type::Binary: return QString::fromUtf16(reinterpret_cast<const char16_t*>(value.data.toByteArray().constData()),
                                                               value.data.toByteArray().size() / 2);
    default: return value.data.toString();
    }
}

}  // namespace

int CRegistry::Open(HKEY root, const wchar_t* subKey, uint32_t access)
{
    // The old key is let go before the new one is tested, so a failed Open leaves the object
    // closed and not on its former key.
    if (m_open && !Close()) return 0;
    if (!knownRoot(root)) return 0;
    if (registryOf(root, access).openKey(qs(subKey)) != Registry::Status::Ok) return 0;
    m_open = true;
    m_root = root;
    m_access = access;
    m_path = subKey ? subKey : L"";
    m_keyIndex = m_valueIndex = 0;
    return 1;
}

int CRegistry::Close()
{
    m_open = false;
    m_path.clear();
    m_keyIndex = m_valueIndex = 0;
    return 1;
}

uint32_t CRegistry::Create(HKEY root, const wchar_t* subKey, uint32_t access, uint32_t* disposition)
{
    if (!knownRoot(root)) return 6;
    Registry registry = registryOf(root, access);
    // Asked before createKey, since afterwards the key exists in either case.
    const bool existed = registry.openKey(qs(subKey)) == Registry::Status::Ok;
    const uint32_t rc = codeOf(registry.createKey(qs(subKey)));
    if (rc == 0 && disposition) *disposition = existed ? 2 : 1;
    return rc;
}

uint32_t CRegistry::DeleteValue(const wchar_t* name)
{
    if (!m_open) return 1021;
    return codeOf(registryOf(m_root, m_access).deleteValue(QString::fromStdWString(m_path), qs(name)));
}

int CRegistry::QueryIntValue(const wchar_t* name, uint32_t& value)
{
    if (!m_open) return 0;
    quint32 number = 0;
    if (registryOf(m_root, m_access).readDWord(QString::fromStdWString(m_path), qs(name), number) != Registry::Status::Ok) return 0;
    value = number;
    return 1;
}

uint32_t CRegistry::SetIntValue(const wchar_t* name, const uint32_t& value)
{
    if (!m_open) return 1021;
    return codeOf(registryOf(m_root, m_access).writeDWord(QString::fromStdWString(m_path), qs(name), value));
}

int CRegistry::QueryStringValue(const wchar_t* name, std::wstring& value, uint32_t&)
{
    if (!m_open) return 0;
    RegistryValue v;
    if (registryOf(m_root, m_access).readValue(QString::fromStdWString(m_path), qs(name), v) != Registry::Status::Ok) return 0;
    const QString text = dataText(v);
    // An empty text still returns 1 but leaves value as the caller had it. A multi-string of "a"
    // and "b" gives "a".
    if (!text.isEmpty()) value = text.section(QChar(0), 0, 0).toStdWString();
    return 1;
}

uint32_t CRegistry::SetStringValue(const wchar_t* name, const wchar_t* text)
{
    if (!m_open) return 1021;
    return codeOf(registryOf(m_root, m_access).writeString(QString::fromStdWString(m_path), qs(name), qs(text)));
}

uint32_t CRegistry::EnumKey(std::wstring& name)
{
    name.clear();
    if (!m_open) return 1021;
    QStringList names;
    const uint32_t rc = codeOf(registryOf(m_root, m_access).subKeyNames(QString::fromStdWString(m_path), names));
    if (rc) return rc;
    // The names are read afresh on each call and m_keyIndex is only a position in them: with two
    // subkeys the third call gives 259 and sets the position back to 0. Adding or deleting subkeys
    // between calls can shift that position.
    if (m_keyIndex >= uint32_t(names.size())) {
        m_keyIndex = 0;
        return 259;
    }
    name = names[int(m_keyIndex++)].toStdWString();
    return 0;
}

uint32_t CRegistry::EnumValue(std::wstring& name, std::wstring& data, uint32_t& type)
{
    name.clear();
    data.clear();
    if (!m_open) return 1021;
    Registry registry = registryOf(m_root, m_access);
    QStringList names;
    const uint32_t rc = codeOf(registry.valueNames(QString::fromStdWString(m_path), names));
    if (rc) return rc;
    if (m_valueIndex >= uint32_t(names.size())) {
        m_valueIndex = 0;
        return 259;
    }
    // The position moves on before the value is read, so a value that cannot be read gives 2 once
    // and the next call goes on to the following one.
    const QString valueName = names[int(m_valueIndex++)];
    RegistryValue v;
    if (registry.readValue(QString::fromStdWString(m_path), valueName, v) != Registry::Status::Ok) return 2;
    name = valueName.toStdWString();
    data = dataText(v).toStdWString();
    type = uint32_t(v.type);
    return 0;
}

bool CRegistry::HasEnumValue()
{
    if (!m_open) return false;
    QStringList names;
    return registryOf(m_root, m_access).valueNames(QString::fromStdWString(m_path), names) == Registry::Status::Ok
           && !names.isEmpty();
}

std::wstring ReadRegistryString(HKEY root, uint32_t access, const std::wstring& subKey, const std::wstring& name)
{
    CRegistry key;
    if (!key.Open(root, subKey.c_str(), access)) return std::wstring();
    std::wstring value;
    uint32_t size = 0;
    if (!key.QueryStringValue(name.c_str(), value, size)) return std::wstring();
    if (value.size() > 259) return std::wstring();  // does not fit the 260-character buffer
    return value;
}
