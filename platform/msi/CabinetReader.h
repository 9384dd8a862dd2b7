#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

// Unpacks a cabinet (.cab) held in memory (a package's cabinet stream read in
// place) whose folders are stored or MSZIP-compressed and which stands alone
// (no file continued from or to another cabinet), the cabinets installer
// packages commonly hold. The data blocks are checked (checksum, inflated
// size) and inflated on the calling thread while a CabinetWriter writes the
// files; any other cabinet is left to the caller (NotTaken), untouched.
// The bytes are not trusted: every record must lie inside them, every loop
// is bounded by them, and the names inside never choose where a file lands.
class CabinetReader {
public:
    enum class Result {
        Extracted,  // every wanted file the cabinet holds is written
        Failed,     // the cabinet is damaged or a file could not be written
        NotTaken,   // another compression type or layout; nothing was done
    };
    // Extracts the files of the cabinet at data (size bytes, valid until this
    // returns) named in wanted (name in the cabinet -> plain name in
    // stagingFolder, which the caller made private; the first file of a name
    // counts) and adds each name it extracted to found. label names the
    // cabinet in errors. Failed with *error when the cabinet is damaged or
    // truncated (a wanted file found to lie outside its folder's bytes once
    // they are read, when some may be written), its wanted files declare
    // more than CabinetExtractor::maxExtractedBytes (refused before anything
    // is written), or a file cannot be written. A cabinet cannot hold more
    // than CabinetExtractor::maxFiles files (its count is 16 bits).
    static Result extract(const uint8_t* data, size_t size, const QString& label, const QString& stagingFolder,
                          const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error);
    // The cabinet checksum of size bytes at data, starting from seed: the
    // little-endian 32-bit words XORed, then the last size % 4 bytes.
    static uint32_t checksum(const uint8_t* data, size_t size, uint32_t seed);
};
