#pragma once

#include <QString>
#include <QVariant>

// Machine-wide settings of the suite that every deliverable shares: values
// that would otherwise be built into the programs (keys, entropy, trust
// anchors). Read from <common application data>/Melverin/Quillary/suite.ini
// (INI, UTF-8); a key that is absent gives the caller's default, which is the
// built-in value. The file is re-read on every call, so changes apply at once.
class SuiteConfig {
public:
    static QString filePath();
    static QVariant value(const QString& key, const QVariant& defaultValue);
};
