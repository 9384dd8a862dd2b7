#pragma once

#include <QByteArray>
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

    // The key of the update service's request and reply signatures and the
    // service's access identifier there ("Server/SigningKey",
    // "Server/AccessId"; 22 hexadecimal characters each). The service and
    // the update-service stand-in read the same settings.
    static QByteArray serverSigningKey();
    static QString serverAccessId();
};
