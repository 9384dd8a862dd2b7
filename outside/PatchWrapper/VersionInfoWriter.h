#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Writes a version-information block (VS_VERSIONINFO: the fixed file info,
// one string table "040904B0" with the given strings and the translation
// table 0x0409/0x04B0), as the patch wrapper carries it so that the install
// program can tell it by its "InternalName".
class VersionInfoWriter {
public:
    static QByteArray block(const QList<QPair<QString, QString>>& strings);
};
