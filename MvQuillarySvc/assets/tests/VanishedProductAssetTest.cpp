#include "AssetTestBed.h"
#include "SystemWatcher.h"

#include <gtest/gtest.h>

namespace {

class VanishedProductAssetTest : public ::testing::Test, public AssetTestBed {};

}  // namespace

// A registry product that vanished acts on the asset of exactly that
// product, never on one whose identifier merely contains it.
TEST_F(VanishedProductAssetTest, OnlyTheAssetOfThatProductIsTouched) {
    // Record-key order puts the longer identifier first.
    put({{"id", "AAA"}, {"type", 11}, {"unitType", "app"}, {"zel2", "A12"}, {"state", 14}});
    put({{"id", "ZZZ"}, {"type", 11}, {"unitType", "app"}, {"zel2", "{a1}"}, {"state", 14}});
    SystemWatcher watcher(store.handler.get(), sds.get(), &installed);
    watcher.dispatchZelChanges({"A1"}, {});
    EXPECT_EQ(stored(11, "AAA").state(), 14);
    EXPECT_TRUE(stored(11, "ZZZ").id().isEmpty());  // its product is gone, and so is the asset
}
