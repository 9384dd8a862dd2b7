#pragma once

#include "msi/MsiTypes.h"

#include <string>

// A row record that fills itself from a fetched installer record. Bit n of
// the column mask selects the table's column n+1; the record holds exactly
// the selected columns in column order, field 1 first.
class IMsiReader {
public:
    virtual ~IMsiReader() = default;
    // True only when every selected column was read: a text that cannot be
    // read, or a null in an integer column that must hold a value, fails.
    virtual bool Read(MsiHandle db, MsiHandle record, unsigned mask) = 0;
};

// Reads a text field: an empty (or null) field leaves target as it is and
// succeeds.
bool ReadStringField(MsiHandle record, unsigned field, std::wstring& target);
// Replaces every "[Property]" reference in text by the property's value
// from the Property table of db (an unknown property gives an empty value);
// the scan goes on behind each inserted value. Always true.
bool ExpandPropertyReferences(MsiHandle db, std::wstring& text);
