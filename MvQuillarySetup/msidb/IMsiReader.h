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
// from the Property table of db (an unknown property gives an empty value),
// in one pass: the scan goes on behind each inserted value, so a value that
// refers to itself is inserted as it stands. False, with text unchanged,
// when the result would be longer than FormattedLengthLimit() characters.
bool ExpandPropertyReferences(MsiHandle db, std::wstring& text);
// The longest formatted text (a description, a property an action sets) in
// characters: the suite setting "Setup/MaxFormattedLength" (default
// MsiFormat::defaultLimit); it is also made the installer layer's limit.
int FormattedLengthLimit();
