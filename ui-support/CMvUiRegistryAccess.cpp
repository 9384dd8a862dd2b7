#include "CMvUiRegistryAccess.h"

CMvUiRegistryAccess::CMvUiRegistryAccess() = default;

CMvUiRegistryAccess::CMvUiRegistryAccess(Registry::Hive root, const std::wstring& subKey) { open(root, subKey); }

CMvUiRegistryAccess::~CMvUiRegistryAccess() { close(); }

bool CMvUiRegistryAccess::open(Registry::Hive root, const std::wstring& subKey) {
    close();
    const QString path = QString::fromStdWString(subKey);
    auto registry = std::make_unique<Registry>(root, Registry::View::Bits64);
    if (registry->openKey(path) != Registry::Status::Ok) {
        if (root != Registry::Hive::LocalMachine) return false;
        registry = std::make_unique<Registry>(Registry::Hive::CurrentUser, Registry::View::Bits64);
        if (registry->openKey(path) != Registry::Status::Ok) return false;
    }
    m_registry = std::move(registry);
    m_path = path;
    return true;
}

void CMvUiRegistryAccess::close() {
    m_registry.reset();
    m_path.clear();
}

bool CMvUiRegistryAccess::enumKey(int index, std::wstring& name) const {
    QStringList names;
    if (!m_registry || index < 0 || m_registry->subKeyNames(m_path, names) != Registry::Status::Ok ||
        index >= names.size())
        return false;
    name = names.at(index).left(1023).toStdWString();
    return true;
}

std::wstring CMvUiRegistryAccess::getStringValue(const std::wstring& valueName) const {
    RegistryValue value;
    if (!m_registry || m_registry->readValue(m_path, QString::fromStdWString(valueName), value) != Registry::Status::Ok ||
        value.type != RegistryValue::Type::String)
        return std::wstring();
    return value.data.toString().toStdWString();
}
