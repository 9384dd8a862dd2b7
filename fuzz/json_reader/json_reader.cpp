// The JSON reader over arbitrary bytes taken as UTF-8 text, and the writer
// over whatever it accepted: every message a local client sends goes through
// both.
#include "JsonReader.h"
#include "JsonWriter.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariant value;
    QString out;
    if (JsonReader::parse(text, value)) (void)JsonWriter::write(value, out);
    return 0;
}
