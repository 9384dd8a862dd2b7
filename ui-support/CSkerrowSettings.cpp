#include "CSkerrowSettings.h"

#include "CSkerrowSettingsImp.h"
#include "roots/KnownFolders.h"

#include <QString>

#include <cstdlib>

namespace {

CSkerrowSettings* g_settings = nullptr;

QString q(const std::wstring& text) { return QString::fromStdWString(text); }

bool company(const QString& base, std::wstring& path) {
    path = (base.isEmpty() ? QStringLiteral("Melverin") : base + QStringLiteral("/Melverin")).toStdWString();
    return !base.isEmpty();
}

}  // namespace

void CSkerrowSettings::initialize() { instance(); }

CSkerrowSettings* CSkerrowSettings::instance() {
    if (!g_settings) g_settings = new CSkerrowSettings();
    return g_settings;
}

void CSkerrowSettings::uninitialize() {
    delete g_settings;
    g_settings = nullptr;
}

CSkerrowSettings::CSkerrowSettings() : m_imp(std::make_unique<CSkerrowSettingsImp>()) {}
CSkerrowSettings::~CSkerrowSettings() = default;

bool CSkerrowSettings::getValue(const std::wstring& key, std::wstring& value) const {
    QString v;
    if (!m_imp->getValue(q(key), v)) return false;
    value = v.toStdWString();
    return true;
}

bool CSkerrowSettings::setValue(const std::wstring& key, const std::wstring& value) {
    return m_imp->setValue(q(key), q(value));
}

bool CSkerrowSettings::readValue(const std::wstring& key, std::wstring& value) const {
    QString v = q(value);
    const bool ok = m_imp->readValue(q(key), v);
    if (ok) value = v.toStdWString();
    return ok;
}

bool CSkerrowSettings::validateSetting(const std::wstring& key, const std::wstring& value, int& code) const {
    return m_imp->validateSetting(q(key), q(value), code);
}

bool CSkerrowSettings::getSettings(std::map<std::wstring, std::wstring>& out) const { return m_imp->getSettings(out); }
bool CSkerrowSettings::exportSettings(const std::wstring& path) { return m_imp->exportSettings(q(path)); }
bool CSkerrowSettings::importSettings(const std::wstring& path) { return m_imp->importSettings(q(path)); }
void CSkerrowSettings::getUserSettingsPath(std::wstring& path) const { path = m_imp->userSettingsPath().toStdWString(); }
bool CSkerrowSettings::isDebug() const { return std::getenv("SK_DEBUG") != nullptr; }

bool CSkerrowSettings::getMlvnRegistryRootKey(std::wstring& key) {
    key = L"SOFTWARE\\Melverin";
    return true;
}

bool CSkerrowSettings::getUserRegistryRootKey(std::wstring& key) {
    key = L"SOFTWARE\\Melverin\\Melverin Trellium";
    return true;
}

bool CSkerrowSettings::getMachineRegistryRootKey(std::wstring& key) { return getUserRegistryRootKey(key); }

bool CSkerrowSettings::getAppdataCompanyPath(std::wstring& path) { return company(KnownFolders::userAppData(), path); }

bool CSkerrowSettings::getAppdataSkerrowPath(std::wstring& path) {
    company(KnownFolders::userAppData(), path);
    path += L"/Melverin Trellium";
    return true;
}

bool CSkerrowSettings::getLocalAppdataCompanyPath(std::wstring& path) {
    return company(KnownFolders::localAppData(), path);
}

bool CSkerrowSettings::getLocalAppdataSkerrowPath(std::wstring& path) {
    company(KnownFolders::localAppData(), path);
    path += L"/Melverin Trellium";
    return true;
}
