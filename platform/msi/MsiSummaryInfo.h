#pragma once

#include "msi/MsiTypes.h"

#include <QString>

// The summary information stream of a database or patch (title, author,
// template = the platform;languages or a patch's target product codes, ...).
class MsiSummaryInfo {
public:
    // Properties by their standard ids.
    enum Property : unsigned { Codepage = 1, Title = 2, Subject = 3, Author = 4, Keywords = 5, Comments = 6,
                               Template = 7, LastAuthor = 8, RevisionNumber = 9, PageCount = 14, WordCount = 15,
                               CharacterCount = 16, CreatingApplication = 18, Security = 19 };
    // The summary of an open database (db != 0) or of the file at path.
    static uint32_t open(MsiHandle db, const QString& path, MsiHandle& summary);
    // A text property; UnknownProperty when it is not set or not a text.
    static uint32_t getString(MsiHandle summary, unsigned property, QString& value);
    // An integer property; UnknownProperty when it is not set or not an integer.
    static uint32_t getInteger(MsiHandle summary, unsigned property, int32_t& value);
};
