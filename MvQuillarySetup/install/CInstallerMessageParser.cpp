/*
 * Pulls numbers out of installer messages written as labelled fields, such as "1: 2 2: 25". Both
 * parse methods reset their record, let fields() fill a zeroed array and assign the values by
 * position, so fields left out read as 0 and even a null text succeeds.
 */
#include "install/CInstallerMessageParser.h"

#include <climits>
#include <cwchar>

namespace {

// A decimal number with an optional sign; no digits give 0, values past the
// 32-bit range are held at its ends.
int32_t toInt(const wchar_t* begin, const wchar_t* end)
{
    bool negative = false;
    if (begin < end && (*begin == L'-' || *begin == L'+')) negative = *begin++ == L'-';
    long long value = 0;
    for (; begin < end && *begin >= L'0' && *begin <= L'9'; ++begin) {
        value = value * 10 + (*begin - L'0');
        // Held one past INT_MAX after each digit, so long runs can't overflow while -2147483648
        // can still be reached.
        if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return int32_t(value);
}

}  // namespace

// Labels are skipped unread: "1: 2 2: 25" gives 2 and 25 by order alone. Returns how many values
// were stored.
int CInstallerMessageParser::fields(const wchar_t* text, int32_t* out, int count)
{
    if (!text) return 0;
    const wchar_t* end = text + std::wcslen(text);
    const wchar_t* pos = text;
    int n = 0;
    while (n < count && pos < end) {
        const wchar_t* colon = std::wmemchr(pos, L':', size_t(end - pos));
        if (!colon) break;
        // The value starts at the second character after the colon.
        const wchar_t* value = colon + 2 <= end ? colon + 2 : end;
        const wchar_t* blank = value < end ? std::wmemchr(value, L' ', size_t(end - value)) : nullptr;
        const wchar_t* valueEnd = blank ? blank : end;
        // Shortens only what is converted; the scan still resumes after the blank that ends the
        // whole value.
        if (size_t(valueEnd - value) > maxValueLength) valueEnd = value + maxValueLength;
        out[n++] = toInt(value, valueEnd);
        if (!blank) break;
        pos = blank + 1;
    }
    return n;
}

bool CInstallerMessageParser::ParseProgressMessage(const wchar_t* text, ProgressMessage& record)
{
    record = ProgressMessage();
    int32_t values[maxFields] = {0, 0, 0, 0};
    fields(text, values, maxFields);
    record.type = values[0];
    record.progress = values[1];
    record.field3 = values[2];
    record.field4 = values[3];
    return true;
}

bool CInstallerMessageParser::ParseCommonDataMessage(const wchar_t* text, CommonDataRecord& record)
{
    record = CommonDataRecord();
    int32_t values[3] = {0, 0, 0};
    fields(text, values, 3);
    record.kind = values[0];
    // The first value decides what the second one means; for other kinds it is ignored.
    if (record.kind == 0) record.language = values[1];
    else if (record.kind == 2) record.cancelButton = values[1];
    return true;
}
