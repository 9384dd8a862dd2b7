/*
 * Checks the asset manager's basic duties: changing a state or value, the changes that follow from
 * an installation, and loading from the store. Tests put assets into the store, load them, act
 * through the manager, and compare the loaded asset, the stored one and the broadcasts. The order
 * they hold the manager to is store first, then memory and broadcast, so a refused write leaves no
 * trace. Switches on the test bed make the store refuse reads or writes.
 */
#include "AssetTestBed.h"

#include <gtest/gtest.h>

namespace {

class AssetManagerTest : public ::testing::Test, public AssetTestBed {};

}  // namespace

TEST_F(AssetManagerTest, AStateChangeIsStoredThenBroadcastAndTheSameStateDoesNothing) {
    put({{"id", "P1"}, {"type", 1}, {"state", 0}, {"unitType", "prd"}});
    ASSERT_TRUE(manager->loadAssets());
    // Setting the state an asset already has counts as success, while an unknown id, below, is a
    // failure.
    EXPECT_TRUE(manager->setAssetState("P1", 0));
    EXPECT_TRUE(ipc.broadcasts.isEmpty());

    EXPECT_TRUE(manager->setAssetState("P1", 7));
    EXPECT_EQ(stored(1, "P1").state(), 7);
    ASSERT_EQ(ipc.broadcasts.size(), 1);
    const QVariantMap m = ipc.broadcasts.first();
    EXPECT_EQ(m, (QVariantMap{{"_NOTIFICATION", "ASSETSTATECHANGED"}, {"Source", "AssetMgr"}, {"Signal", "assetChanged"},
                              {"Type", 1}, {"ID", "P1"}, {"State", 7}}));
    EXPECT_FALSE(manager->setAssetState("nope", 3));
}

TEST_F(AssetManagerTest, AStateTheStoreRefusesIsNeitherKeptNorBroadcast) {
    put({{"id", "P1"}, {"type", 1}, {"state", 0}});
    ASSERT_TRUE(manager->loadAssets());
    // From here the store refuses writes, so both setters must return false and the loaded asset
    // must keep its old data, without a launchPath key.
    sds->failWrites = true;
    EXPECT_FALSE(manager->setAssetState("P1", 14));
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
    EXPECT_EQ(manager->findAsset("P1")->state(), 0);
    EXPECT_FALSE(manager->setAssetValue("P1", "launchPath", "/x"));
    EXPECT_FALSE(manager->findAsset("P1")->data().contains("launchPath"));
    sds->failWrites = false;
    EXPECT_TRUE(manager->setAssetValue("P1", "launchPath", "/x"));
    EXPECT_EQ(stored(1, "P1").value("launchPath").toString(), "/x");
}

// P1 has a zel2, so installing it also installs what its supercedes list names. P2 goes from 7 to
// 14 and is announced after P1; "gone" matches no asset and is passed over; P3 is already at 14
// and causes no broadcast.
TEST_F(AssetManagerTest, InstallingAnAssetWithZel2InstallsWhatItSupersedes) {
    put({{"id", "P1"}, {"type", 1}, {"zel2", "Z1"}, {"supercedes", QStringList{"P2", "gone", "P3"}}});
    put({{"id", "P2"}, {"type", 1}, {"state", 7}});
    put({{"id", "P3"}, {"type", 1}, {"state", 14}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_TRUE(manager->setAssetState("P1", 14));
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"P1", 14}, {"P2", 14}}));
    EXPECT_EQ(stored(1, "P2").state(), 14);
}

// Installing the service pack sets an update to 14 if it is for the same product, is not released
// later, and its verifications do not say no. The pack's own date still counts, so "same-day" is
// installed while "later" stays at 0.
TEST_F(AssetManagerTest, AnInstalledServicePackInstallsOlderUpdatesOfItsProduct) {
    putProdInfo("L&1&X");
    putProdInfo("M&1&X");
    const QStringList zels{"L&1&X&B1"};
    put({{"id", "SP"}, {"type", 5}, {"releaseDate", "2020-05-01"}, {"zels", zels}});
    struct Case {
        const char* id;
        const char* releaseDate;
        QStringList zels;
        // An empty list is no yes: "later" has one and stays at 0.
        QVariantList verifications;
        int expected;
    } cases[] = {
        {"older", "2020-01-01", zels, {}, 14},
        {"same-day", "2020-05-01", zels, {}, 14},
        {"later", "2021-01-01", zels, {}, 0},
        {"other-product", "2020-01-01", {"M&1&X&B1"}, {}, 0},
        {"verified-yes", "2020-01-01", zels, {true}, 14},
        {"verified-no", "2020-01-01", zels, {false}, 0},
    };
    for (const Case& c : cases)
        put({{"id", c.id}, {"type", 7}, {"state", 0}, {"releaseDate", c.releaseDate}, {"zels", c.zels},
             {"verifications", c.verifications}});
    ASSERT_TRUE(manager->loadAssets());
    // Loading already decided "verified-yes" (its verifications hold).
    EXPECT_EQ(manager->findAsset("verified-yes")->state(), 14);
    // This one call has to change the updates too; nothing is reloaded before the comparison.
    EXPECT_TRUE(manager->setAssetState("SP", 14));
    for (const Case& c : cases) {
        EXPECT_EQ(manager->findAsset(c.id)->state(), c.expected) << c.id;
        EXPECT_EQ(stored(7, c.id).state(), c.expected) << c.id;
    }
}

// The preview mark is recognised in any letter case. The text "14" becomes the number 14, while
// the out-of-range 42 and the unreadable "high" both become 0.
TEST_F(AssetManagerTest, LoadingLeavesOutPreviewAssetsOutsidePreviewAndNormalisesStates) {
    put({{"id", "P1"}, {"type", 1}, {"publishState", "PreView"}});
    put({{"id", "P2"}, {"type", 1}, {"state", "14"}});
    put({{"id", "P3"}, {"type", 1}, {"state", 42}});
    put({{"id", "P4"}, {"type", 1}, {"state", "high"}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(manager->findAsset("P1"), nullptr);
    EXPECT_EQ(manager->findAsset("P2")->value("state").typeId(), QMetaType::Int);
    EXPECT_EQ(manager->findAsset("P2")->state(), 14);
    EXPECT_EQ(manager->findAsset("P3")->state(), 0);
    EXPECT_EQ(manager->findAsset("P4")->state(), 0);
    // With preview switched on, the next load brings P1 in, which makes four assets.
    manager->preview = true;
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_NE(manager->findAsset("P1"), nullptr);

    // A failed read must not empty the list the manager already holds.
    sds->failReads = true;
    EXPECT_FALSE(manager->loadAssets());
    EXPECT_EQ(manager->assets().size(), 4);  // the previous assets stay
}

TEST_F(AssetManagerTest, UninstalledAssetsLoadFirst) {
    put({{"id", "P1"}, {"type", 1}, {"state", 14}});
    put({{"id", "P2"}, {"type", 1}, {"state", 3}});
    // Starts with one empty asset, so the size check also proves that the list is replaced and not
    // appended to.
    QList<Asset> out{Asset()};
    // No loadAssets call comes before this: the method has to load by itself. State 3 counts as
    // uninstalled.
    ASSERT_TRUE(manager->getUninstalledAssets(out));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().id(), "P2");
}

// Storing an asset with zel2 removes assets of the same product line and version that have none.
// S1 and U1 both lack a product line, and two absent lines must not count as equal, or U1 would be
// lost.
TEST_F(AssetManagerTest, AServiceWithoutProductLineRemovesNoOtherAsset) {
    putProdInfo("L&1&X");
    put({{"id", "U1"}, {"type", 7}, {"zels", QStringList{"L&1&X&B"}}});
    put({{"id", "U2"}, {"type", 7}, {"zels", QStringList{"L&1&X&B"}}, {"prodLineCode", "L"}, {"prodVersion", "1"}});
    put({{"id", "S1"}, {"type", 20}, {"serviceType", 2}, {"zel2", "SZ"}});
    EXPECT_FALSE(stored(7, "U1").id().isEmpty());
    // A product with zel2 still replaces its own line's assets without zel2.
    put({{"id", "P1"}, {"type", 1}, {"zel2", "PZ"}, {"prodLineCode", "l"}, {"prodVersion", "1"}});
    EXPECT_TRUE(stored(7, "U2").id().isEmpty());
    EXPECT_FALSE(stored(7, "U1").id().isEmpty());
}
