#pragma once

#include <cstdint>

// The 32-bit handles and the result codes of the installer-database layer.
// Handles name databases, views, records and summary information; 0 is never
// a valid handle. Result codes are the Windows Installer (Win32) values the
// setup engine compares against, so they are documented here and never
// renumbered.
using MsiHandle = uint32_t;

namespace MsiResult {
constexpr uint32_t Success = 0;
constexpr uint32_t InvalidHandle = 6;       // no open handle of the needed kind
constexpr uint32_t InvalidData = 13;        // a damaged database or a wrong value type
constexpr uint32_t InvalidParameter = 87;   // an argument the call cannot use
constexpr uint32_t OpenFailed = 110;        // the file cannot be opened as a database
constexpr uint32_t MoreData = 234;          // a caller buffer is too small
constexpr uint32_t NoMoreItems = 259;       // a fetch found no further row
constexpr uint32_t UnknownProperty = 1608;  // a summary property that is not there
constexpr uint32_t BadQuerySyntax = 1615;   // the statement does not parse (or names an unknown table or column)
constexpr uint32_t InvalidField = 1616;     // a record field number out of range
constexpr uint32_t FunctionFailed = 1627;   // the operation failed for another reason
constexpr uint32_t InvalidTable = 1628;     // a table name that is not in the database
}  // namespace MsiResult

// The null integer of an installer record field.
constexpr int32_t MsiNullInteger = int32_t(0x80000000u);
