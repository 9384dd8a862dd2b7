#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The installed-product list of the installed-product registry library: one
// fixed-size record per installed product, of which the engine uses the
// leading identifier (a zero-terminated UTF-16 text of at most 260 units).
namespace InstalledZelList {

// The size of one record of the library.
constexpr size_t kRecordBytes = 8324;
// The identifier's room at the start of a record, in UTF-16 units.
constexpr size_t kIdentifierUnits = 260;
// The library reporting more records than this is refused.
constexpr int32_t kMaxRecords = 65536;

// Result codes besides the library's own.
constexpr int32_t kBadLength = 24;    // a record that is not kRecordBytes long
constexpr int32_t kInvalidData = 13;  // an identifier without its closing zero
constexpr int32_t kBadCount = 534;    // a negative or too large record count

struct Record {
    std::vector<unsigned char> bytes;  // kRecordBytes
};

// The record's identifier: 0, kBadLength for a block of another size, or
// kInvalidData when no zero ends the identifier within its room.
int32_t ParseIdentifier(const void* data, size_t size, std::wstring& identifier);

// Asks the library for every installed product's record (verbose when the
// process log level is 1). The library's non-zero start answer is returned
// at once; a count below 0 or above kMaxRecords gives kBadCount and no
// record; otherwise the answer of the library's end call.
int32_t EnumerateInstalledZelRecords(std::vector<Record>& out);
// The identifiers of the installed products. Records whose identifier is not
// terminated are left out; the enumeration's status is returned (also
// kInvalidData when a record was left out).
int32_t CollectInstalledZelIds(std::set<std::wstring>& out);

// The information of the installed product with that identifier as compact
// JSON ("identifier", "productName", "productCode", "upgradeCode",
// "buildNumber", "unitType", "installDir", "prodLineCode", "release"); "{}"
// when no record has it.
std::wstring BuildProductInfo(const std::wstring& identifier);

}  // namespace InstalledZelList
