/*
 * Checks how items from a feed reply (newAppCast) or a consumable-units reply (newAsset) are
 * merged with the stored assets. Tests fill the store, load it where stored assets matter, hand
 * over items keyed by id and compare store, memory and notifications. The main difference between
 * the two is that a feed reply is a complete list, so it drops what it does not name and lets a
 * duplicate product replace the old one. Fields such as the state and the downloaded file belong
 * to the stored asset and are carried over.
 */
#include "AssetTestBed.h"

#include <gtest/gtest.h>

namespace {

class AssetMergeTest : public ::testing::Test, public AssetTestBed {
protected:
    void SetUp() override {
        // The receiver is the context of the connection. It is destroyed before the base class
        // that holds the manager, so a late signal cannot reach the counter after its lifetime.
        QObject::connect(manager.get(), &AssetManager::checkNowFinished, &receiver, [this] { ++finished; });
    }
    // Without overrides all products share line L and version 1 and count as duplicates of each
    // other, so tests that need separate products pass their own prodLineCode.
    static Asset product(const QString& id, const QVariantMap& more = {}) {
        QVariantMap item{{"id", id}, {"unitType", "prd"}, {"prodLineCode", "L"}, {"prodVersion", "1"}, {"displayAs", "product"}};
        for (auto it = more.begin(); it != more.end(); ++it) item.insert(it.key(), it.value());
        return feedAsset(item);
    }
    QObject receiver;
    int finished = 0;
};

}  // namespace

TEST_F(AssetMergeTest, AFeedReplyAddsNewAssetsAndAnnouncesTheRefresh) {
    putProdInfo("G");
    EXPECT_TRUE(manager->newAppCast(
        byId({product("P1"), feedAsset({{"id", "E1"}, {"unitType", "ext"}, {"zels", QStringList{"{G}"}}})}), true));
    // The type is derived from unitType: "prd" gives 1 and "ext" gives 6.
    EXPECT_EQ(stored(1, "P1").state(), 0);
    EXPECT_EQ(stored(6, "E1").type(), 6);
    EXPECT_EQ(manager->assets().size(), 2);
    EXPECT_EQ(notifications(), QStringList{"ASSETREFRESHREQUIRED:newAppCast"});
    EXPECT_EQ(finished, 1);
    // This call must leave both counts at one: no second refresh notification and no second
    // checkNowFinished.
    EXPECT_TRUE(manager->newAsset(byId({product("P2", {{"prodLineCode", "M"}})}), false));
    EXPECT_EQ(notifications().size(), 1);
    EXPECT_EQ(finished, 1);
}

// P1 keeps its state 7 but takes the new description. P2 and P3 are stored as installed, yet the
// list of installed products is empty, so the merge sets them back to 0.
TEST_F(AssetMergeTest, AStoredAssetKeepsItsStateAndAnInstalledProductReturnsNew) {
    put({{"id", "P1"}, {"type", 1}, {"unitType", "prd"}, {"state", 7}, {"longDesc", "old"}});
    put({{"id", "P2"}, {"type", 1}, {"unitType", "prd"}, {"state", 14}, {"visible", "1"}, {"prodLineCode", "M"}});
    put({{"id", "P3"}, {"type", 1}, {"unitType", "prd"}, {"state", 14}, {"prodLineCode", "N"}});
    ASSERT_TRUE(manager->loadAssets());
    manager->newAppCast(byId({product("P1", {{"longDesc", "new"}}), product("P2", {{"prodLineCode", "M"}}),
                              product("P3", {{"prodLineCode", "N"}})}),
                        false);
    EXPECT_EQ(stored(1, "P1").state(), 7);
    EXPECT_EQ(stored(1, "P1").value("longDesc").toString(), "new");
    EXPECT_EQ(stored(1, "P2").state(), 0);
    EXPECT_EQ(stored(1, "P2").value("visible").toString(), "1");
    EXPECT_EQ(stored(1, "P3").value("visible").toBool(), true);  // none stored: visible
    EXPECT_EQ(manager->findAsset("P2")->state(), 0);
}

// A duplicate from a consumable-units reply is ignored at state 0 and added beside the old asset
// at 14; from the feed it replaces the old one.
TEST_F(AssetMergeTest, DuplicateProductsAreIgnoredFromConsumableUnitsButReplaceFromTheFeed) {
    put({{"id", "OLD"}, {"type", 1}, {"unitType", "prd"}, {"prodLineCode", "L"}, {"prodVersion", "1"}, {"displayAs", "product"}});
    ASSERT_TRUE(manager->loadAssets());
    struct Case {
        bool appcast;
        int state;
        bool added, oldKept;
    } cases[] = {{false, 0, false, true}, {false, 14, true, true}, {true, 0, true, false}};
    for (const Case& c : cases) {
        Asset dup = product("NEW", {{"prodLineCode", "l"}});  // the key ignores case
        dup.setState(c.state);
        if (c.appcast) manager->newAppCast(byId({dup}), false);
        else manager->newAsset(byId({dup}), true);
        EXPECT_EQ(!stored(1, "NEW").id().isEmpty(), c.added) << c.appcast << c.state;
        EXPECT_EQ(!stored(1, "OLD").id().isEmpty(), c.oldKept) << c.appcast << c.state;
        EXPECT_EQ(manager->findAsset("OLD") != nullptr, c.oldKept);
        // Takes NEW out of store and memory, so the next case again starts without it.
        sds->deleteAsset("1", "NEW");
        manager->loadAssets();
    }
}

// The feed names only P1. "gone" at state 3 and the extension are dropped, "installed" stays
// because of its 14, and "on-machine" stays and rises from 0 to 14 because line K, version 5 is
// among the installed products.
TEST_F(AssetMergeTest, AssetsThatLeftTheFeedAreDroppedUnlessInstalled) {
    // The key is line and version joined by an ampersand, matching the prodLineCode and
    // prodVersion of "on-machine".
    installed.products.insert("K&5", {QVariantMap{{"prodLineCode", "K"}}});
    put({{"id", "gone"}, {"type", 1}, {"unitType", "prd"}, {"state", 3}, {"prodLineCode", "Z"}});
    put({{"id", "installed"}, {"type", 1}, {"unitType", "prd"}, {"state", 14}, {"prodLineCode", "Y"}});
    put({{"id", "on-machine"}, {"type", 1}, {"unitType", "prd"}, {"state", 0}, {"prodLineCode", "K"}, {"prodVersion", "5"}});
    put({{"id", "ext"}, {"type", 6}, {"unitType", "ext"}, {"state", 0}, {"zels", QStringList{"{G}"}}});
    putProdInfo("G");
    ASSERT_TRUE(manager->loadAssets());
    manager->newAppCast(byId({product("P1")}), false);
    EXPECT_TRUE(stored(1, "gone").id().isEmpty());
    EXPECT_TRUE(stored(6, "ext").id().isEmpty());
    EXPECT_EQ(stored(1, "installed").state(), 14);
    EXPECT_EQ(stored(1, "on-machine").state(), 14);
    EXPECT_EQ(manager->findAsset("gone"), nullptr);
    EXPECT_TRUE(stateChanges().isEmpty());  // no notification: the refresh tells the clients
    EXPECT_TRUE(notifications().contains("ASSETREFRESHREQUIRED:newAppCast"));
    // A consumable-units reply is no complete list: nothing leaves.
    manager->newAsset(byId({product("P9", {{"prodLineCode", "Q"}})}), true);
    // P1 came in with the feed above and is not named in this reply, yet it stays.
    EXPECT_FALSE(stored(1, "P1").id().isEmpty());
}

// A moves from type 6 to type 1 because its unitType is now "prd"; the record under the old type
// goes and state 7 moves along.
TEST_F(AssetMergeTest, AnAssetWhoseTypeChangedIsReplacedInOneWrite) {
    put({{"id", "A"}, {"type", 6}, {"unitType", "ext"}, {"state", 7}, {"zels", QStringList{"{G}"}}});
    put({{"id", "S"}, {"type", 20}, {"unitType", "service"}, {"serviceType", 2}, {"state", 7}});
    putProdInfo("G");
    ASSERT_TRUE(manager->loadAssets());
    manager->newAsset(byId({product("A"), feedAsset({{"id", "S"}, {"unitType", "ext"}})}), true);
    EXPECT_TRUE(stored(6, "A").id().isEmpty());
    EXPECT_EQ(stored(1, "A").state(), 7);
    EXPECT_EQ(stored(20, "S").state(), 7);  // a service keeps its type
    EXPECT_EQ(stored(20, "S").value("unitType").toString(), "service");
    EXPECT_TRUE(stored(6, "S").id().isEmpty());

    // A refused write leaves the stored asset as it was, never without it.
    sds->failWrites = true;
    // This would turn A back into an extension. With writes refused, it must still be found under
    // type 1 and not under type 6.
    manager->newAsset(byId({feedAsset({{"id", "A"}, {"unitType", "ext"}, {"zels", QStringList{"{G}"}}})}), true);
    EXPECT_EQ(stored(1, "A").state(), 7);
    EXPECT_TRUE(stored(6, "A").id().isEmpty());
}

// The folder of the downloaded file is kept and only the name changes: the last part of the URL
// without its query, "new.exe", follows "/dl/P1/".
TEST_F(AssetMergeTest, ADownloadedPackageFollowsANewFileNameAndRetiredItemsAreNotAdded) {
    put({{"id", "P1"}, {"type", 1}, {"unitType", "prd"}, {"state", 7}, {"downloadedFile", "/dl/P1/old.exe"}});
    put({{"id", "R1"}, {"type", 1}, {"unitType", "prd"}, {"state", 1}, {"prodLineCode", "R"}});
    ASSERT_TRUE(manager->loadAssets());
    manager->newAsset(byId({product("P1", {{"files", QVariantList{QVariantMap{{"url", "http://h/x/new.exe?a=1"}}}}}),
                            product("R1", {{"state", "retired"}, {"prodLineCode", "R"}}),
                            product("R2", {{"state", "RETIRED"}, {"prodLineCode", "S"}})}),
                     true);
    EXPECT_EQ(stored(1, "P1").downloadedFile(), "/dl/P1/new.exe");
    // A retired item that is stored already is marked as such, while R2, not stored before, is
    // left out whatever the case of the word.
    EXPECT_EQ(stored(1, "R1").value("publishState").toString(), "retired");
    EXPECT_TRUE(stored(1, "R2").id().isEmpty());
}

// An id with path steps, an id with a quote, a missing id and an id that is an object are all left
// out. Wrong types elsewhere are repaired and the item is kept.
TEST_F(AssetMergeTest, BadItemsAreLeftOutOrNormalised) {
    QHash<QString, Asset> items;
    items.insert("k1", feedAsset({{"id", "../etc/x"}, {"unitType", "prd"}}));
    items.insert("k2", feedAsset({{"id", "a\"b"}, {"unitType", "prd"}}));
    items.insert("k3", feedAsset({{"unitType", "prd"}}));
    items.insert("k4", feedAsset({{"id", QVariantMap{{"x", 1}}}, {"unitType", "prd"}}));
    putProdInfo("G");
    // A unitType that is a number matches no known kind, so the asset gets type 100, and the list
    // given as prodLineCode does not keep it out.
    items.insert("k5", feedAsset({{"id", "W"}, {"unitType", 5}, {"prodLineCode", QVariantList{1, 2}}, {"zels", QStringList{"{G}"}}}));
    Asset badState = product("B", {{"prodLineCode", "B"}});
    // An unreadable state is stored as 0.
    badState.setValue("state", "soon");
    items.insert("k6", badState);
    // "{D}" and "D" come down to the same id, so the two items yield one asset although their map
    // keys and product lines differ.
    items.insert("k7", feedAsset({{"id", "{D}"}, {"unitType", "prd"}, {"prodLineCode", "D1"}}));
    items.insert("k8", feedAsset({{"id", "D"}, {"unitType", "prd"}, {"prodLineCode", "D2"}}));
    manager->newAppCast(items, false);
    QStringList ids = manager->assets().keys();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"B", "D", "W"}));
    EXPECT_EQ(stored(100, "W").type(), 100);
    EXPECT_EQ(stored(1, "B").state(), 0);
}

// The name is judged after percent-decoding: the URLs end in "..", "." and "a\b.exe". None is a
// plain file name, so the stored path is emptied instead of being joined with it.
TEST_F(AssetMergeTest, AFeedFileNameThatDecodesToAPathStepNamesNoPackage) {
    for (const char* url : {"http://h/x/%2E%2E", "http://h/x/%2e", "http://h/x/a%5Cb.exe"}) {
        SCOPED_TRACE(url);
        // Stored anew in each round, because the round before has emptied downloadedFile.
        put({{"id", "P1"}, {"type", 1}, {"unitType", "prd"}, {"state", 7}, {"downloadedFile", "/dl/P1/old.exe"}});
        ASSERT_TRUE(manager->loadAssets());
        manager->newAsset(byId({product("P1", {{"files", QVariantList{QVariantMap{{"url", url}}}}})}), true);
        EXPECT_EQ(stored(1, "P1").downloadedFile(), "");
    }
}
