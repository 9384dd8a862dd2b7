#include "TransferStatistics.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct SpeedCase {
    uint64_t previous;
    uint64_t average;
    uint64_t expected;
};

TEST(TransferStatisticsTest, SpeedMovesAtMostFivePercentOutsideTheBand) {
    const SpeedCase cases[] = {
        {1000000, 2000000, 1050000},  // far above: +5 %
        {1000000, 1080000, 1080000},  // inside the band: the average
        {1000000, 1100000, 1100000},  // 110 is not above 110
        {1000000, 500000, 950000},    // far below: -5 %
        {1000000, 950000, 950000},    // 105 % below: the average
        {0, 700000, 700000},          // no earlier speed
        {700000, 0, 0},               // average 0
        {123, 123, 123},
    };
    for (const SpeedCase& c : cases)
        EXPECT_EQ(TransferStatistics::limitedSpeed(c.previous, c.average), c.expected)
            << c.previous << " -> " << c.average;
}

TEST(TransferStatisticsTest, EstimateFollowsTheRawTimeSlowly) {
    const struct {
        uint64_t estimate, raw, expected;
    } cases[] = {
        {0, 100, 100},    // the first value becomes the estimate
        {100, 150, 100},  // up to twice the estimate: unchanged
        {100, 200, 100},
        {100, 250, 107},
        {100, 50, 97},
        {100, 0, 95},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferStatistics::smoothedEstimate(c.estimate, c.raw), c.expected)
            << c.estimate << " / " << c.raw;
}

// Statistics on a clock the test moves.
struct Clocked {
    std::shared_ptr<uint64_t> now = std::make_shared<uint64_t>(0);
    TransferStatistics stats{[n = now] { return *n; }};
    void sample(uint64_t atMs, int64_t received, int64_t total)
    {
        *now = atMs;
        stats.addSample(received, total);
    }
};

TEST(TransferStatisticsTest, FirstSamplesHaveNoSpeedThenTheRateCounts) {
    Clocked c;
    c.stats.start();
    // The first sample lands in slot 1; slot 0 stays empty until the ring
    // wraps, so the sample that compares with it gets no speed either.
    for (int i = 1; i <= 6; ++i) {
        c.sample(i * 1000, i * 1000, 1000000);
        EXPECT_EQ(c.stats.currentSpeed(), 0u) << i;
        EXPECT_EQ(c.stats.remainingTime(), -1) << i;
    }
    // 6000 bytes in 6 s since the first sample: 8000 bit/s, averaged over 65.
    c.sample(7000, 7000, 1000000);
    EXPECT_EQ(c.stats.currentSpeed(), 8000u / 65);
    EXPECT_EQ(c.stats.remainingTime(), static_cast<int64_t>((1000000 - 7000) * 8 / (8000 / 65)));
    // A sample in the millisecond of the one five places back is dropped.
    c.sample(2000, 999, 5);
    EXPECT_EQ(c.stats.bytesReceived(), 7000u);
    EXPECT_EQ(c.stats.reportedTotal(), 1000000);
}

TEST(TransferStatisticsTest, OffsetCountsInReceivedAndTotalButNotInTime) {
    Clocked c;
    c.stats.setOffset(500);
    c.stats.start();
    for (int i = 1; i <= 7; ++i)
        c.sample(i * 1000, i * 65000, 1000000);
    EXPECT_EQ(c.stats.bytesReceived(), 7u * 65000 + 500);
    EXPECT_EQ(c.stats.totalBytes(), 1000500);
    EXPECT_EQ(c.stats.reportedTotal(), 1000000);
    const uint64_t speed = c.stats.currentSpeed();  // 520000 bit/s / 65
    EXPECT_EQ(speed, 8000u);
    EXPECT_EQ(c.stats.remainingTime(), static_cast<int64_t>((1000000 - 7 * 65000) * 8 / speed));
}

TEST(TransferStatisticsTest, UnknownOrPassedTotalGivesNoTimeLeft) {
    Clocked c;
    c.stats.start();
    for (int i = 1; i <= 7; ++i)
        c.sample(i * 1000, i * 65000, -1);
    ASSERT_GT(c.stats.currentSpeed(), 0u);
    EXPECT_EQ(c.stats.remainingTime(), 0);
}

TEST(TransferStatisticsTest, StartFromStoppedClearsSamplesButKeepsTheEstimate) {
    Clocked c;
    c.stats.start();
    for (int i = 1; i <= 7; ++i)
        c.sample(i * 1000, i * 65000, 1000000);
    const int64_t estimate = c.stats.remainingTime();
    ASSERT_GT(estimate, 0);
    // start while running keeps the samples
    c.stats.start();
    EXPECT_EQ(c.stats.currentSpeed(), 8000u);
    c.stats.stop();
    EXPECT_FALSE(c.stats.isRunning());
    c.stats.start();
    EXPECT_EQ(c.stats.currentSpeed(), 0u);
    EXPECT_EQ(c.stats.bytesReceived(), 0u);
    for (int i = 1; i <= 7; ++i)
        c.sample(10000 + i * 1000, i * 65000, 1000000);
    // The same raw time again: the carried estimate stays.
    EXPECT_EQ(c.stats.remainingTime(), estimate);
}

}  // namespace
