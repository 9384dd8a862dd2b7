#pragma once

#include <QString>
#include <QVariant>

// Compact JSON writer for the variants of the system's messages: maps
// (QVariantMap, QVariantHash, keys in sorted order) become objects, lists
// (QVariantList, QStringList and other sequences) arrays, text (QString,
// QByteArray as UTF-8, QChar) strings, integers numbers, doubles numbers that
// keep a fraction or exponent ("5.0") so they read back as doubles, bool
// true/false, an invalid or null variant null. Other types are written as
// their text when QVariant converts them to QString (QDateTime, QUrl, QUuid).
// Any value may stand at the top level.
class JsonWriter {
public:
    // True and out set to the JSON text on success. False, out untouched and
    // *error (when given) set, for a value with no JSON form: a non-finite
    // double, or a type that converts to neither a container nor text.
    static bool write(const QVariant& value, QString& out, QString* error = nullptr);
};
