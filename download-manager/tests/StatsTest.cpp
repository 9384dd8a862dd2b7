// Download statistics with a clock and byte counts the test drives.
#include "StatsImp.h"
#include "StatsSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Source : StatsSource {
    uint64_t uncompressed = 50000000;
    uint64_t compressed = 20000000;
    uint64_t downloaded = 0;
    uint64_t extracted = 0;
    uint64_t uncompressedSize() override { return uncompressed; }
    uint64_t compressedSize() override { return compressed; }
    uint64_t downloadedBytes() override { return downloaded; }
    uint64_t extractedBytes() override { return extracted; }
};

class StatsTest : public ::testing::Test {
protected:
    Source source;
    uint64_t now = 100000;
    StatsImp stats{source, [this] { return now; }};

    // One sample a second, with the download growing by bytesPerSecond.
    void advance(int seconds, uint64_t bytesPerSecond) {
        for (int i = 0; i < seconds; ++i) {
            now += 1000;
            source.downloaded += bytesPerSecond;
            source.extracted += bytesPerSecond * 2;
            stats.getRemainingSeconds();
        }
    }
};

TEST_F(StatsTest, StartTakesTheSizesOnce) {
    stats.start();
    EXPECT_EQ(stats.getStartSize(), 50000000u);
    source.uncompressed = 1;
    stats.start();
    EXPECT_EQ(stats.getStartSize(), 50000000u);
    EXPECT_EQ(stats.getAverageSpeed(), 0u);  // no second has passed
    now += 4000;
    source.downloaded = 1000;
    EXPECT_EQ(stats.getElapsedSeconds(), 4u);
    EXPECT_EQ(stats.getAverageSpeed(), 2000u);
    EXPECT_EQ(stats.getDownloadedBytes(), 1000u);
}

TEST_F(StatsTest, SpeedsAppearFromTheSeventhSample) {
    stats.start();
    source.downloaded = 5000000;
    for (int i = 1; i <= 6; ++i) {
        advance(1, 100000);
        EXPECT_EQ(stats.getDownloadSpeed(), 0u) << i;
        EXPECT_EQ(stats.getExtractSpeed(), 0u) << i;
    }
    EXPECT_EQ(stats.getRemainingSeconds(), -1);  // same tick: nothing new
    advance(1, 100000);
    // 600000 bytes over 6 s = 800000 bit/s, smoothed with eight zero speeds.
    EXPECT_EQ(stats.getDownloadSpeed(), 800000u / 9);
    EXPECT_EQ(stats.getExtractSpeed(), 1600000u / 9);
}

TEST_F(StatsTest, EstimateRules) {
    struct Case {
        const char* name;
        uint64_t downloadedAtStart;
        uint64_t compressed;
        int64_t expected;
    };
    const Case cases[] = {
        {"below 4 MiB there is no estimate", 100000, 20000000, -1},
        {"more than the compressed size gives rest 1", 30000000, 20000000, 8 / (800000 / 9)},
    };
    for (const Case& c : cases) {
        Source local;
        local.downloaded = c.downloadedAtStart;
        local.compressed = c.compressed;
        uint64_t clock = 1000;
        StatsImp s(local, [&] { return clock; });
        s.start();
        int64_t result = 0;
        for (int i = 0; i < 7; ++i) {
            clock += 1000;
            local.downloaded += 100000;
            result = s.getRemainingSeconds();
        }
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST_F(StatsTest, EstimateFallsAtOnceAndRisesOnlyWhenItMoreThanDoubles) {
    source.compressed = 100000000;
    stats.start();
    source.downloaded = 5000000;
    advance(7, 1000000);
    int64_t last = stats.getRemainingSeconds();
    ASSERT_GT(last, 0);
    bool rose = false, kept = false, fell = false;
    // Fast, then stalled long enough for the smoothed speed to halve, then fast again.
    std::vector<uint64_t> rates = {2000000, 2000000};
    rates.insert(rates.end(), 90, 0);
    rates.insert(rates.end(), 3, 3000000);
    for (uint64_t rate : rates) {
        now += 1000;
        source.downloaded += rate;
        const int64_t estimate = stats.getRemainingSeconds();
        const int64_t raw = static_cast<int64_t>((100000000 - source.downloaded) * 8 / stats.getDownloadSpeed());
        if (raw < last || raw > 2 * last) {
            EXPECT_EQ(estimate, raw);
            (raw < last ? fell : rose) = true;
        } else {
            EXPECT_EQ(estimate, last);
            kept = true;
        }
        last = estimate;
    }
    EXPECT_TRUE(rose);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(fell);
}

TEST_F(StatsTest, ResetClearsTheSamplesAndDiscardedProgressGivesNoWrapAround) {
    stats.start();
    source.downloaded = 5000000;
    advance(8, 100000);
    EXPECT_GT(stats.getDownloadSpeed(), 0u);
    stats.reset();
    EXPECT_EQ(stats.getDownloadSpeed(), 0u);
    advance(8, 100000);
    source.downloaded = 0;  // progress discarded
    advance(1, 0);
    EXPECT_LT(stats.getDownloadSpeed(), 1000000u);
}

}  // namespace
