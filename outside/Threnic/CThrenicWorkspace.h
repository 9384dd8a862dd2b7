#pragma once

#include <QJsonObject>
#include <QString>

// The host's workspace settings: values by section and key, kept in a JSON
// file ({"<section>": {"<key>": value}}) that is read at start and written
// by Save. A value of another type than asked for reads as the default.
class CThrenicWorkspace {
public:
    // Loads path (a missing or unreadable file is an empty workspace).
    void Load(const QString& path);
    // Writes the workspace back to the path it was loaded from.
    bool Save() const;

    std::wstring GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) const;
    bool GetBool(const wchar_t* section, const wchar_t* key, bool defaultValue) const;
    void SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    void SetBool(const wchar_t* section, const wchar_t* key, bool value);

private:
    QString m_path;
    QJsonObject m_sections;
};
