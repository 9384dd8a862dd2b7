// The notification cache: order, copies out, and its bounds.
#include "CNotificationCache.h"

#include <gtest/gtest.h>

TEST(NotificationCache, KeepsOrderAndAppendsToTheCallersList) {
    CNotificationCache* cache = CNotificationCache::instance();
    cache->add("{\"a\":1}");
    cache->add("");
    cache->add("{\"a\":1}");
    std::list<std::string> out{"x", "y"};
    cache->getAll(out);
    cache->getAll(out);
    EXPECT_EQ(out, (std::list<std::string>{"x", "y", "{\"a\":1}", "", "{\"a\":1}", "{\"a\":1}", "", "{\"a\":1}"}));
    cache->clear();
    out.clear();
    cache->getAll(out);
    EXPECT_TRUE(out.empty());
    CNotificationCache::uninitialize();
    CNotificationCache::instance()->getAll(out);
    EXPECT_TRUE(out.empty());
    CNotificationCache::uninitialize();
}

TEST(NotificationCache, BoundedByCountDroppingTheOldest) {
    CNotificationCache* cache = CNotificationCache::instance();
    for (size_t i = 0; i < CNotificationCache::MaxTexts + 5; ++i) cache->add(std::to_string(i));
    std::vector<std::string> out;
    cache->getAll(out);
    ASSERT_EQ(out.size(), CNotificationCache::MaxTexts);
    EXPECT_EQ(out.front(), "5");
    EXPECT_EQ(out.back(), std::to_string(CNotificationCache::MaxTexts + 4));
    EXPECT_EQ(cache->droppedCount(), 5u);
    CNotificationCache::uninitialize();
}

TEST(NotificationCache, BoundedBySize) {
    CNotificationCache* cache = CNotificationCache::instance();
    const std::string big(CNotificationCache::MaxBytes / 2, 'b');
    cache->add(big);
    cache->add(big);
    cache->add("small");
    cache->add(std::string(CNotificationCache::MaxBytes + 1, 'h'));  // never kept
    std::vector<std::string> out;
    cache->getAll(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), big.size());
    EXPECT_EQ(out[1], "small");
    EXPECT_EQ(cache->droppedCount(), 2u);
    CNotificationCache::uninitialize();
}
