#pragma once

#include "install/ProgressMessage.h"

#include <string>

// The common-data message of the installer: its kind, the language (kind 0)
// and the cancel-button value (kind 2: 1 shows the button, 0 hides it).
struct CommonDataRecord {
    int kind = 0;
    int language = 0;
    std::wstring caption;  // not filled by the parser
    int cancelButton = 0;
};

// Parses the texts of the installer's progress and common-data messages:
// numbered fields written "<n>: <value>" separated by blanks ("1: 2 2: 25
// 3: 0 "). Each step finds the next colon, takes the value from the second
// character after it up to the next blank or the end, converts it as a
// decimal number with an optional sign (no digits: 0; past the 32-bit range:
// held at its end) and goes on after that blank. The walk ends when no colon
// is left, the value reaches the end, or after maxFields values. Keeps no
// state.
class CInstallerMessageParser {
public:
    static constexpr int maxFields = 4;
    // Values longer than this are cut before conversion.
    static constexpr size_t maxValueLength = 259;

    // Up to four values into type, progress, field3 and field4 in order.
    // record is cleared first. Always true.
    static bool ParseProgressMessage(const wchar_t* text, ProgressMessage& record);
    // The first value is the kind; the second the language for kind 0 and the
    // cancel-button value for kind 2 (ignored for other kinds); the third is
    // ignored. record is cleared first. Always true.
    static bool ParseCommonDataMessage(const wchar_t* text, CommonDataRecord& record);

private:
    static int fields(const wchar_t* text, int32_t* out, int count);
};
