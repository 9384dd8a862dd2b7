#include "CThrenicWorkspace.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {
QString text(const wchar_t* value) { return value ? QString::fromWCharArray(value) : QString(); }
}  // namespace

void CThrenicWorkspace::Load(const QString& path) {
    m_path = path;
    QFile file(path);
    m_sections = {};
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) return;
    m_sections = QJsonDocument::fromJson(file.readAll()).object();
}

bool CThrenicWorkspace::Save() const {
    if (m_path.isEmpty()) return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(m_sections).toJson());
    return file.commit();
}

std::wstring CThrenicWorkspace::GetString(const wchar_t* section, const wchar_t* key,
                                          const wchar_t* defaultValue) const {
    const QJsonValue value = m_sections.value(text(section)).toObject().value(text(key));
    return (value.isString() ? value.toString() : text(defaultValue)).toStdWString();
}

bool CThrenicWorkspace::GetBool(const wchar_t* section, const wchar_t* key, bool defaultValue) const {
    const QJsonValue value = m_sections.value(text(section)).toObject().value(text(key));
    return value.isBool() ? value.toBool() : defaultValue;
}

void CThrenicWorkspace::SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    QJsonObject entries = m_sections.value(text(section)).toObject();
    entries.insert(text(key), text(value));
    m_sections.insert(text(section), entries);
}

void CThrenicWorkspace::SetBool(const wchar_t* section, const wchar_t* key, bool value) {
    QJsonObject entries = m_sections.value(text(section)).toObject();
    entries.insert(text(key), value);
    m_sections.insert(text(section), entries);
}
