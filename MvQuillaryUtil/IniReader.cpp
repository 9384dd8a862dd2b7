#include "IniReader.h"

#include "profileini/ProfileIni.h"

IniReader::IniReader(const QString& iniFilePath) : m_filePath(iniFilePath) {}

QString IniReader::value(const QString& section, const QString& key, const QVariant& defaultValue) const {
    // The profile layer returns the value whole: no buffer to grow here.
    return ProfileIni::getString(m_filePath, section, key, defaultValue.toString());
}
