#pragma once

#include "Stream.h"

#include <cstdint>

class StreamReader;
class StreamUnpack;

// A stage that takes bytes.
class StreamWriter : public Stream {
public:
    // The paired reader of a transforming stage (decoded bytes), else null.
    virtual StreamReader* getReader() = 0;
    // The destination settings of an unpacking stage, else null.
    virtual StreamUnpack* getUnpack() = 0;
    // Takes count bytes. Returns the bytes it accounts for (written to files
    // or made available through links), negative on failure.
    virtual int64_t write(const void* data, uint32_t count) = 0;
};
