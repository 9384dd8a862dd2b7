#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the Feature table; Description is read with its "[Property]"
// references expanded from the Property table. A row written back (insert
// or update) keeps the description as stored, references included, unless
// the caller has changed Description since the read.
class FeatureData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Feature;         // bit 1
    std::wstring Feature_Parent;  // bit 2
    std::wstring Title;           // bit 4
    std::wstring Description;     // bit 8
    int32_t Display = 0;          // bit 16, not null
    int32_t Level = 0;            // bit 32, not null
    std::wstring Directory_;      // bit 64
    int32_t Attributes = 0;       // bit 128, not null

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;

private:
    // The description as read from the table and as expanded; empty
    // before a read of the Description column.
    std::wstring m_storedDescription;
    std::wstring m_expandedDescription;
    bool m_descriptionRead = false;
    // The text to write for Description.
    std::wstring descriptionToWrite() const;
};
