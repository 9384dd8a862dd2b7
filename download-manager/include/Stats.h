#pragma once

#include "FetchorExport.h"

#include <cstdint>

// Transfer statistics of one download: elapsed time, byte counts, speeds
// smoothed over the last samples, and a remaining-time estimate. Speeds are
// in bits per second. Owned by its Download (Download::getStats).
class MVFETCHOR_API Stats {
public:
    // Takes the request's sizes and the start time; does nothing when started.
    virtual void start() = 0;
    // Clears the samples.
    virtual void reset() = 0;
    virtual uint32_t getExtractSpeed() = 0;
    virtual uint32_t getDownloadSpeed() = 0;
    // Downloaded bits over the elapsed seconds; 0 right after the start.
    virtual uint32_t getAverageSpeed() = 0;
    virtual uint64_t getElapsedSeconds() = 0;
    virtual uint64_t getStartSize() = 0;
    virtual uint64_t getDownloadedBytes() = 0;
    virtual uint64_t getExtractedBytes() = 0;
    // Takes a sample and returns the estimate in seconds; -1 when none is possible.
    virtual int64_t getRemainingSeconds() = 0;

    Stats(const Stats&) = default;
    Stats& operator=(const Stats&) = default;

protected:
    Stats() = default;
    virtual ~Stats();
};
