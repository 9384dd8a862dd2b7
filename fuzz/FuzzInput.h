#pragma once

// Small helpers the fuzz targets share: a private scratch file for parsers
// that read from a path, and a way to cut one input into several parts.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace FuzzInput {

// Path of a file in a folder private to this process, made on first use in
// $TMPDIR (or /tmp without it).
QString scratchFile(const char* name);

// Writes bytes to the scratch file and returns its path.
QString writeScratch(const char* name, const uint8_t* data, size_t size);

// Splits data at every occurrence of separator (the separator is dropped).
QList<QByteArray> split(const uint8_t* data, size_t size, char separator);

}  // namespace FuzzInput
