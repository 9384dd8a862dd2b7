/*
 * Works out speeds, elapsed time and remaining time from the byte counts of a StatsSource and a
 * clock in milliseconds. start records the sizes and first tick; getRemainingSeconds then takes
 * the samples that the speed getters report, so speeds move only while it is being called. Speeds
 * are in bits per second. m_lock is not recursive and is held during some calls to the source, so
 * the source must not call back into locking methods.
 */
#include "StatsImp.h"

#include "StatsSource.h"

#include <chrono>

namespace {
// A steady clock, so setting the system time does not disturb the speeds.
uint64_t systemTicks() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

StatsImp::StatsImp(StatsSource& source, TickClock clock)
    : m_source(source), m_clock(clock ? std::move(clock) : TickClock(systemTicks)) {}

void StatsImp::clearRings() {
    for (int i = 0; i < kRing; ++i)
        m_ticks[i] = m_extracted[i] = m_extractSpeeds[i] = m_downloaded[i] = m_downloadSpeeds[i] = 0;
}

void StatsImp::start() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started) return;
    m_startSize = m_source.uncompressedSize();
    m_compressedSize = m_source.compressedSize();
    clearRings();
    m_startTick = m_clock();
    m_started = true;
}

bool StatsImp::isStarted() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
}

// Forgets the samples only: the start tick, the sizes and the last estimate stay.
void StatsImp::reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_index = 0;
    clearRings();
}

uint32_t StatsImp::getExtractSpeed() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<uint32_t>(m_extractSpeeds[m_index]);
}

uint32_t StatsImp::getDownloadSpeed() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<uint32_t>(m_downloadSpeeds[m_index]);
}

uint32_t StatsImp::getAverageSpeed() {
    const uint64_t elapsed = getElapsedSeconds();
    if (elapsed == 0) return 0;
    return static_cast<uint32_t>(getDownloadedBytes() * 8 / elapsed);
}

uint64_t StatsImp::getElapsedSeconds() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ticks[m_index] = m_clock();
    return (m_ticks[m_index] - m_startTick) / 1000;
}

uint64_t StatsImp::getStartSize() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_startSize;
}

uint64_t StatsImp::getDownloadedBytes() { return m_source.downloadedBytes(); }

uint64_t StatsImp::getExtractedBytes() { return m_source.extractedBytes(); }

// Averages the new rate with the stored speeds. With those all 0, 1000 new bytes in 1000 ms give a
// rate of 8000 and a result of 8000 / 9 = 888.
uint64_t StatsImp::smoothed(const uint64_t (&speeds)[kRing], uint64_t bytesNew, uint64_t bytesOld, uint64_t dt) {
    // Counts that went back (progress discarded) give a rate of 0, not a wrap-around.
    const uint64_t rate = bytesNew > bytesOld ? (bytesNew - bytesOld) * 8 / dt * 1000 : 0;
    uint64_t sum = rate;
    for (uint64_t speed : speeds) sum += speed;
    return sum / 9;
}

// The caller must hold m_lock.
void StatsImp::takeSample() {
    const uint64_t now = m_clock();
    // A second sample within the same tick changes nothing.
    if (now == m_ticks[m_index]) return;
    const int old = (m_index + 3) % kRing;  // six samples before the one about to be written
    const uint64_t dt = now - m_ticks[old];
    if (dt == 0) return;
    m_index = (m_index + 1) % kRing;
    m_ticks[m_index] = now;
    m_extracted[m_index] = m_source.extractedBytes();
    m_downloaded[m_index] = m_source.downloadedBytes();
    // A tick of 0 marks a slot not written since the rings were cleared, so speeds stay 0 until
    // the ring has enough history.
    if (m_ticks[old] == 0) {
        m_extractSpeeds[m_index] = 0;
        m_downloadSpeeds[m_index] = 0;
        return;
    }
    m_extractSpeeds[m_index] = smoothed(m_extractSpeeds, m_extracted[m_index], m_extracted[old], dt);
    m_downloadSpeeds[m_index] = smoothed(m_downloadSpeeds, m_downloaded[m_index], m_downloaded[old], dt);
}

int64_t StatsImp::getRemainingSeconds() {
    std::lock_guard<std::mutex> guard(m_lock);
    takeSample();
    const uint64_t speed = static_cast<uint32_t>(m_downloadSpeeds[m_index]);
    if (speed == 0) return -1;
    const uint64_t downloaded = m_source.downloadedBytes();
    if (downloaded < kEstimateFloor) return -1;
    int64_t rest = static_cast<int64_t>(m_compressedSize) - static_cast<int64_t>(downloaded);
    // More bytes than expected would otherwise make the time negative.
    if (rest <= 0) rest = 1;
    const int64_t estimate = rest * 8 / static_cast<int64_t>(speed);
    // Damps the reported time: with 100 seconds held, estimates from 100 to 200 are ignored, while
    // 99 or 201 replaces it.
    if (estimate < m_estimate || estimate > 2 * m_estimate) m_estimate = estimate;
    return m_estimate;
}
