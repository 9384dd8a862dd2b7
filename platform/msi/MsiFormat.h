#pragma once

#include <QString>

#include <functional>

// Formatted texts of the installer layer: "[Name]" references replaced by
// property values. Expansion is one pass from left to right: every
// reference of the text is replaced once and the inserted values are never
// scanned again, so a value that names itself ("[A]" holding "[A][A]") is
// inserted as it stands instead of growing. The result is bounded: a text
// whose expansion would pass the limit fails, so a package whose actions
// keep doubling a property ends with an error instead of exhausting memory.
class MsiFormat {
public:
    // The limit a process starts with, in characters (1 MiB of text).
    static constexpr int defaultLimit = 1 << 20;
    // The process-wide limit of an expanded text, in characters.
    static int limit();
    // Sets the limit; 0 or less restores defaultLimit. Thread-safe.
    static void setLimit(int characters);

    // Expands text into out. A "[" with a non-empty name before the next "]"
    // is a reference and takes lookup(name) in its place (an unknown name
    // gives an empty value); "[]" and a "[" without "]" stay as they are.
    // False, with out empty, when the result would be longer than
    // maxLength characters (limit() when negative).
    static bool expand(const QString& text, const std::function<QString(const QString&)>& lookup, QString& out,
                       int maxLength = -1);
};
