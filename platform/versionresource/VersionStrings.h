#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Reads the strings of a PE file's version resource (found by PeVersionResource,
// parsed with VersionInfoBlock): the translation table
// ("\VarFileInfo\Translation") and the string tables
// ("\StringFileInfo\<language><code page>\<name>"), as the version-resource
// queries of Windows find them (keys compared without regard to case).
class VersionStrings {
public:
    struct Translation {
        uint16_t language = 0;
        uint16_t codePage = 0;
    };

    // The value of the string name: the translations are tried in their
    // table's order and the first string table holding name wins. False when
    // the file has no version resource, no translation table or no such string.
    static bool value(const QString& filePath, const QString& name, QString& value);

    // The raw VS_VERSIONINFO block of a PE file's first version resource;
    // empty when the file is not a PE file or has none.
    static QByteArray versionBlock(const QString& filePath);

    // Queries a VS_VERSIONINFO block.
    static QList<Translation> translations(const QByteArray& block);
    // The string name in the table "%04x%04x" (language, code page); false when absent.
    static bool stringValue(const QByteArray& block, const Translation& translation, const QString& name,
                            QString& value);
};
