#pragma once

#include <QString>

// Dotted version numbers ("6.2.0.0") compared part by part as numbers, so
// 10.0.0.0 is above 6.2.0.0; missing parts count as 0.
class VersionNumber {
public:
    // False for an empty text or one with a part that is not decimal digits
    // (or too large), which callers treat as unknown.
    static bool isValid(const QString& version);
    // Negative, zero or positive as a is below, equal to or above b; both must be valid.
    static int compare(const QString& a, const QString& b);
};
