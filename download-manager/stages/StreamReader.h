#pragma once

#include "Stream.h"

// A stage that yields bytes.
class StreamReader : public Stream {
public:
    virtual bool open() = 0;
    // As read, for a self-extracting package: the first call drops what comes
    // before the embedded payload (when strip is set); every call stops at the
    // payload's end.
    virtual int32_t readPayload(void* buffer, uint32_t size, bool strip) = 0;
    // Up to size bytes into buffer: the count (0 at the end) or -1 on failure.
    virtual int32_t read(void* buffer, uint32_t size) = 0;
    // origin 0 sets the position, 1 moves it by offset.
    virtual int seek(int64_t offset, int origin) = 0;
    virtual int64_t getSize() = 0;
    virtual int64_t getPosition() = 0;
};
