#pragma once

#include "updates/UpdateRecord.h"

#include <QHash>
#include <QString>

#include <string>
#include <vector>

// Reads the chained-updates file "updates.ini" that the service leaves beside
// a product's package (UTF-16LE with a byte-order mark; UTF-8 is read too):
//   [UPDATES_SEQUENCE] UPDATES_SEQUENCE=<identifiers joined with ",">
//   [UPDATES]          <identifier>=<the update's JSON record>
namespace ChainUpdatesReader {

enum Result {
    Ok = 0,
    NoFile,      // the file is missing or not a regular file
    Damaged,     // larger than kMaxFileBytes, or UTF-16 with an odd byte count
    NoEntry,     // no such section or key (or an empty value)
    NotJson,     // the value does not parse as JSON
    NotObject,   // the JSON is not an object
};

// Files above this size are refused unread.
constexpr long long kMaxFileBytes = 16 * 1024 * 1024;
// At most this many identifiers are taken from UPDATES_SEQUENCE.
constexpr size_t kMaxSequence = 4096;

// The log name of a result ("damaged file", ...).
const wchar_t* ResultName(Result result);

// The file's fitness for reading: Ok, NoFile or Damaged.
Result CheckFile(const std::wstring& path);
// The value of key in section, or defaultValue; the value is read whole,
// whatever its length. Empty default for a file that is not Ok.
std::wstring ReadIniText(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue);
// The record of identifier from section "UPDATES".
Result Read(const std::wstring& path, const std::wstring& identifier, UpdateRecord& record);
// Read as a yes/no answer: true only for Ok.
bool ReadUpdateRecord(const std::wstring& path, const std::wstring& identifier, UpdateRecord& record);
// Fills record from the JSON text of an entry.
Result ParseRecord(const std::wstring& json, UpdateRecord& record);
// The identifiers of UPDATES_SEQUENCE split at "," (empty items kept, no
// trimming), at most kMaxSequence of them.
std::vector<std::wstring> ReadSequence(const std::wstring& path);

// The file read once: the identifiers of UPDATES_SEQUENCE (as ReadSequence
// gives them) and the values of section "UPDATES" by identifier (names
// compared without regard to case; the first key of a name counts).
struct Contents {
    std::vector<std::wstring> sequence;
    QHash<QString, std::wstring> entries;  // case-folded identifier -> value
};
// Ok, NoFile or Damaged (as CheckFile); out is filled only for Ok.
Result ReadContents(const std::wstring& path, Contents& out);
// The record of identifier from contents read by ReadContents, with the
// results of Read.
Result Read(const Contents& contents, const std::wstring& identifier, UpdateRecord& record);

// True when text begins with "{" and ends with "}".
bool IsBraced(const std::wstring& text);

}  // namespace ChainUpdatesReader
