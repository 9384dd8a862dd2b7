#pragma once

#include "Stats.h"

#include <cstdint>
#include <functional>
#include <mutex>

class StatsSource;

// The statistics of one download: elapsed time, byte counts, download and
// extraction speeds smoothed over a ring of eight samples, and a remaining
// time estimate that falls at once but rises only when it more than doubles.
// source must outlive the object. The clock gives milliseconds of a
// monotonic tick count (the system's by default; tests pass their own).
class StatsImp : public Stats {
public:
    using TickClock = std::function<uint64_t()>;
    static constexpr int kRing = 8;
    static constexpr uint64_t kEstimateFloor = 0x400000;  // below 4 MiB downloaded there is no estimate

    explicit StatsImp(StatsSource& source, TickClock clock = TickClock());
    ~StatsImp() override = default;

    void start() override;
    void reset() override;
    uint32_t getExtractSpeed() override;
    uint32_t getDownloadSpeed() override;
    uint32_t getAverageSpeed() override;
    uint64_t getElapsedSeconds() override;
    uint64_t getStartSize() override;
    uint64_t getDownloadedBytes() override;
    uint64_t getExtractedBytes() override;
    int64_t getRemainingSeconds() override;

    bool isStarted();

private:
    void clearRings();
    void takeSample();
    static uint64_t smoothed(const uint64_t (&speeds)[kRing], uint64_t bytesNew, uint64_t bytesOld, uint64_t dt);

    StatsSource& m_source;
    TickClock m_clock;
    std::mutex m_lock;
    bool m_started = false;
    uint64_t m_startSize = 0;
    uint64_t m_compressedSize = 0;
    uint64_t m_startTick = 0;
    int64_t m_estimate = 0;
    uint64_t m_ticks[kRing] = {};
    uint64_t m_extracted[kRing] = {};
    uint64_t m_extractSpeeds[kRing] = {};
    uint64_t m_downloaded[kRing] = {};
    uint64_t m_downloadSpeeds[kRing] = {};
    int m_index = 0;
};
