#pragma once

#include <QElapsedTimer>

#include <array>
#include <cstdint>
#include <functional>

// Turns the progress reports of one package transfer into the figures a
// download reports: bytes received, speed (bits per second), remaining time
// (seconds) and total bytes. Keeps a ring of the last 64 samples; the speed
// comes from the sample five places back, is averaged with the stored speeds
// and moves by at most 5 % a sample once it leaves a 10 % band. A slot whose
// time is 0 is empty. Main thread only, no locking.
class TransferStatistics {
public:
    // Milliseconds since the clock started; tests pass a clock of their own.
    using Clock = std::function<uint64_t()>;

    TransferStatistics();
    explicit TransferStatistics(Clock clock);

    void clearSamples();
    // Running: restarts the clock and keeps the samples. Stopped: clears the
    // samples and starts the clock.
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // Bytes already in the partial file when the transfer started.
    void setOffset(uint64_t bytes) { m_offset = bytes; }
    // Figures of the current transfer, without the offset.
    void addSample(int64_t bytesReceived, int64_t bytesTotal);

    uint64_t currentSpeed() const { return m_speed[m_index]; }
    uint64_t bytesReceived() const { return m_received[m_index] + m_offset; }
    int64_t totalBytes() const { return m_total + static_cast<int64_t>(m_offset); }
    int64_t reportedTotal() const { return m_total; }
    // Smoothed seconds left, or -1 while the speed is 0. Moves the estimate.
    int64_t remainingTime();

    // The speed rule: the average, unless it left the 10 % band around the
    // speed five samples back, which then moves by 5 % towards it.
    static uint64_t limitedSpeed(uint64_t previous, uint64_t average);
    // The estimate rule: 0 takes the raw value; a lower raw value pulls the
    // estimate down by 5 % of the gap, one above twice the estimate pushes it
    // up by 5 % of the gap; anything between leaves it.
    static uint64_t smoothedEstimate(uint64_t estimate, uint64_t raw);

private:
    static constexpr int kSlots = 64;
    uint64_t now() const;

    bool m_running = false;
    uint64_t m_offset = 0;
    int64_t m_total = 0;
    uint64_t m_estimate = 0;
    int m_index = 0;
    std::array<uint64_t, kSlots> m_time{};
    std::array<uint64_t, kSlots> m_received{};
    std::array<uint64_t, kSlots> m_speed{};
    QElapsedTimer m_clock;
    Clock m_testClock;
};
