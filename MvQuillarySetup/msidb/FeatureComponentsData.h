#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the FeatureComponents table (insert and delete only).
class FeatureComponentsData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Feature_;    // bit 1
    std::wstring Component_;  // bit 2

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
