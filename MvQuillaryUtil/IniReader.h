#pragma once

#include <QString>
#include <QVariant>

// Reads single values of one INI file through the profile-string calls
// (platform/profileini): sections and keys without regard to case, values
// trimmed and unquoted, UTF-16 files with a byte-order mark or UTF-8/ANSI.
class IniReader {
public:
    explicit IniReader(const QString& iniFilePath);
    IniReader(const IniReader&) = default;
    IniReader& operator=(const IniReader&) = default;
    ~IniReader() = default;

    // The whole value of key in section, however long; the default converted
    // to text (trailing blanks removed) when the file, section or key is missing.
    QString value(const QString& section, const QString& key, const QVariant& defaultValue = QVariant()) const;

    QString filePath() const { return m_filePath; }

private:
    QString m_filePath;
};
