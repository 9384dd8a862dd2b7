#pragma once

#include <cstdint>

// What a download's statistics read of their download: the request's sizes
// and the byte counts so far. The download implements it for its StatsImp.
class StatsSource {
public:
    virtual ~StatsSource() = default;
    virtual uint64_t uncompressedSize() = 0;
    virtual uint64_t compressedSize() = 0;
    // The request's total plus the current block's downloaded bytes.
    virtual uint64_t downloadedBytes() = 0;
    virtual uint64_t extractedBytes() = 0;
};
