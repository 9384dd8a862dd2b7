#pragma once

#include "msi/MsiTypes.h"

#include <QString>

// Installer records: numbered fields (1..count) holding a text, an integer
// or null. Fetched rows and parameter records are records.
class MsiRecord {
public:
    // A new record of fieldCount null fields (0 on failure).
    static MsiHandle create(unsigned fieldCount);
    static unsigned fieldCount(MsiHandle record);
    static bool isNull(MsiHandle record, unsigned field);
    // The field's integer (a text of digits reads as its number); MsiNullInteger
    // for a null, other text or missing field.
    static int32_t getInteger(MsiHandle record, unsigned field);
    // The field's text (an integer field gives its decimal text, null an empty
    // text). InvalidHandle or InvalidField on a bad handle or field number.
    static uint32_t getString(MsiHandle record, unsigned field, QString& text);
    // Length of the field's text in UTF-16 units (an integer's decimal text), 0 for null.
    static unsigned dataSize(MsiHandle record, unsigned field);
    static uint32_t setString(MsiHandle record, unsigned field, const QString& text);
    static uint32_t setInteger(MsiHandle record, unsigned field, int32_t value);
    // Closes any handle of the layer (database, view, record, summary).
    static uint32_t closeHandle(MsiHandle handle);
};
