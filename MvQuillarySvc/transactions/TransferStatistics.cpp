#include "TransferStatistics.h"

#include <utility>

TransferStatistics::TransferStatistics() = default;

TransferStatistics::TransferStatistics(Clock clock) : m_testClock(std::move(clock)) {}

void TransferStatistics::clearSamples()
{
    m_index = 0;
    m_time.fill(0);
    m_received.fill(0);
    m_speed.fill(0);
}

void TransferStatistics::start()
{
    if (m_running) {
        m_clock.restart();
        return;
    }
    clearSamples();
    m_clock.start();
    m_running = true;
}

void TransferStatistics::stop()
{
    m_clock.invalidate();
    m_running = false;
}

uint64_t TransferStatistics::now() const
{
    if (m_testClock)
        return m_testClock();
    return m_clock.isValid() ? static_cast<uint64_t>(m_clock.elapsed()) : 0;
}

void TransferStatistics::addSample(int64_t bytesReceived, int64_t bytesTotal)
{
    const uint64_t t = now();
    const int b = (m_index + kSlots - 5) % kSlots;
    if (t == m_time[b])
        return;
    m_total = bytesTotal;
    m_index = (m_index + 1) % kSlots;
    m_time[m_index] = t;
    m_received[m_index] = bytesReceived > 0 ? static_cast<uint64_t>(bytesReceived) : 0;
    if (m_time[b] == 0) {
        m_speed[m_index] = 0;
        return;
    }
    // A count below the one five samples back (a new reply after a redirect)
    // gives no rate rather than a wrapped-around one.
    uint64_t rate = 0;
    if (m_received[m_index] >= m_received[b] && t > m_time[b])
        rate = ((m_received[m_index] - m_received[b]) * 8 / (t - m_time[b])) * 1000;
    uint64_t sum = rate;
    for (uint64_t s : m_speed)
        sum += s;
    const uint64_t average = sum / (kSlots + 1);
    const uint64_t previous = m_speed[b];
    m_speed[m_index] = limitedSpeed(previous, average);
}

uint64_t TransferStatistics::limitedSpeed(uint64_t previous, uint64_t average)
{
    if (average == 0 || previous == 0 || average == previous)
        return average;
    if (average < previous && previous * 100 / average > 110)
        return static_cast<uint64_t>(previous * 0.95);
    if (average > previous && average * 100 / previous > 110)
        return static_cast<uint64_t>(previous * 1.05);
    return average;
}

uint64_t TransferStatistics::smoothedEstimate(uint64_t estimate, uint64_t raw)
{
    if (estimate == 0)
        return raw;
    if (raw < estimate)
        return static_cast<uint64_t>(estimate - (estimate - raw) * 0.05);
    if (raw > 2 * estimate)
        return static_cast<uint64_t>(estimate + (raw - estimate) * 0.05);
    return estimate;
}

int64_t TransferStatistics::remainingTime()
{
    const uint64_t speed = m_speed[m_index];
    if (speed == 0)
        return -1;
    // An unknown total (-1) or one already passed leaves nothing to wait for,
    // instead of a wrapped-around count of bytes.
    const int64_t left = m_total - static_cast<int64_t>(m_received[m_index]);
    const uint64_t t = left > 0 ? static_cast<uint64_t>(left) * 8 / speed : 0;
    m_estimate = smoothedEstimate(m_estimate, t);
    return static_cast<int64_t>(m_estimate);
}
