/*
 * Checks how the verifications and conditions of stored assets decide their state when the assets
 * are loaded. Tests put product information and assets into the store, call loadAssets, which does
 * the evaluation, and compare the result in memory, in the store or in the broadcasts. Product
 * information matters because an update whose products are unknown is deleted instead of
 * evaluated. The last test runs the system watcher over the same store and expects it to agree
 * with the manager.
 */
#include "AssetTestBed.h"
#include "SystemWatcher.h"

#include <gtest/gtest.h>

namespace {

class AssetConditionsTest : public ::testing::Test, public AssetTestBed {};

// A condition or verification expression of the update-condition stand-in
// with the verdict wanted: 1 yes, 0 no, -1 cannot tell, 99 none at all.
QVariant expression(int verdict) {
    switch (verdict) {
    case 1: return QVariantList{true};
    case 0: return QVariantList{false};
    // An object the evaluation cannot decide, which differs from having no expression at all.
    case -1: return QVariantList{QVariantMap{{"unknown", 1}}};
    default: return QVariant();
    }
}

}  // namespace

// A verification that says yes gives 14 whatever the conditions say. Otherwise an installed asset
// (14) falls to 8 on a clear no and stays 14 when the verdict is unknown or absent. For other
// states, conditions that say no give -1; if they do not, -1 returns to 0 and the rest keep their
// state, so {7, 0, 1} stays 7 and {-2, 0, 0} becomes -1.
TEST_F(AssetConditionsTest, VerificationsAndConditionsDecideTheState) {
    putProdInfo("L&1&X");
    struct Case {
        int state, verifications, conditions, expected;
    } cases[] = {
        {0, 1, 99, 14},  {0, 1, 0, 14},   {0, 0, 0, -1},   {0, -1, 0, -1},  {0, 99, 0, -1},
        {0, 0, 1, 0},    {-1, 0, 1, 0},   {-1, -1, -1, 0}, {-1, 99, 99, 0}, {7, 0, 1, 7},
        {7, 99, -1, 7},  {14, 1, 0, 14},  {14, 0, 0, 8},   {14, -1, 0, 14}, {14, 99, 99, 14},
        {-2, 1, 1, 14},  {-2, 0, 0, -1},  {-2, 0, 1, -2},  {-2, 99, -1, -2},
    };
    int n = 0;
    for (const Case& c : cases) {
        QVariantMap properties{{"id", QString("A%1").arg(n++)}, {"type", 7}, {"state", c.state},
                               {"zels", QStringList{"L&1&X&B"}}};
        // For 99 the property is left out altogether, so the asset has no such expression.
        if (c.verifications != 99) properties.insert("verifications", expression(c.verifications));
        if (c.conditions != 99) properties.insert("conditions", expression(c.conditions));
        put(properties);
    }
    ASSERT_TRUE(manager->loadAssets());
    // Restarts the numbering, so that A0 is again the first case.
    n = 0;
    for (const Case& c : cases) {
        const QString id = QString("A%1").arg(n++);
        EXPECT_EQ(manager->findAsset(id)->state(), c.expected)
            << id.toStdString() << " state " << c.state << " v " << c.verifications << " c " << c.conditions;
        // The new state must reach the store as well, not just the loaded asset.
        EXPECT_EQ(stored(7, id).state(), c.expected) << id.toStdString();
    }
}

TEST_F(AssetConditionsTest, ServicesAreEvaluatedWithoutProductInformation) {
    // Service types 1 and 4 (and -1) need no product; other assets without
    // product information cannot be evaluated.
    put({{"id", "S1"}, {"type", 20}, {"serviceType", 1}, {"state", 0}, {"conditions", QVariantList{false}}});
    put({{"id", "S4"}, {"type", 20}, {"serviceType", -1}, {"state", 0}, {"verifications", QVariantList{true}}});
    // With service type 2 the failing condition is not evaluated, so the state stays 0 where S1
    // gets -1.
    put({{"id", "S2"}, {"type", 20}, {"serviceType", 2}, {"state", 0}, {"conditions", QVariantList{false}}});
    put({{"id", "P"}, {"type", 1}, {"state", 0}, {"zel", "{G}"}, {"conditions", QVariantList{false}}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(manager->findAsset("S1")->state(), -1);
    EXPECT_EQ(manager->findAsset("S4")->state(), 14);
    EXPECT_EQ(manager->findAsset("S2")->state(), 0);
    EXPECT_EQ(manager->findAsset("P")->state(), 0);
    // The same asset is evaluated on the next load once its product is known, and its failing
    // condition now gives -1.
    putProdInfo("G");
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(manager->findAsset("P")->state(), -1);
}

// The first product has release 1 and fails the comparison with 2; the second matches, so a no
// from one target must not end the search.
TEST_F(AssetConditionsTest, EveryTargetProductIsTriedUntilOneSaysYes) {
    putProdInfo("L&1&X", R"({"release":"1"})");
    putProdInfo("L&2&X", R"({"release":"2"})");
    const QVariantList wantsTwo{QVariantMap{{"member", "release"}, {"op", "equals"}, {"value", "2"}}};
    put({{"id", "U"}, {"type", 7}, {"state", 0}, {"zels", QStringList{"L&1&X&B", "L&2&X&B"}}, {"verifications", wantsTwo}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(manager->findAsset("U")->state(), 14);
}

// Only the unchained update goes, from memory and from the store. The chained update and the
// product asset name the same unknown product and stay, which leaves three assets, and the
// deletion is not broadcast.
TEST_F(AssetConditionsTest, UpdatesOfUnknownProductsAreDeletedUnlessChained) {
    putProdInfo("L&1&X");
    put({{"id", "known"}, {"type", 7}, {"zels", QStringList{"L&1&X&B"}}});
    put({{"id", "unknown"}, {"type", 7}, {"zels", QStringList{"Q&1&X&B"}}});
    put({{"id", "chained"}, {"type", 7}, {"zels", QStringList{"Q&1&X&B"}}, {"chainedUpdate", true}});
    put({{"id", "product"}, {"type", 1}, {"zels", QStringList{"Q&1&X&B"}}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(manager->assets().size(), 3);
    EXPECT_EQ(manager->findAsset("unknown"), nullptr);
    EXPECT_TRUE(stored(7, "unknown").id().isEmpty());
    EXPECT_FALSE(stored(7, "chained").id().isEmpty());
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
}

// Loading itself broadcasts the change from 14 to 8, without a call to setAssetState by the test.
TEST_F(AssetConditionsTest, AnInstalledAssetThatNoLongerVerifiesIsAnnounced) {
    putProdInfo("L&1&X");
    put({{"id", "U"}, {"type", 7}, {"state", 14}, {"zels", QStringList{"L&1&X&B"}}, {"verifications", QVariantList{false}}});
    ASSERT_TRUE(manager->loadAssets());
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"U", 8}}));
}

// A bare value or an object counts like a list: "not" of true and plain false both say no and give
// -1, while "all" over true says yes and keeps 0.
TEST_F(AssetConditionsTest, AnExpressionThatIsNoListGivesTheSameStateInTheWatchersCheck) {
    putProdInfo("L&1&X");
    struct Case {
        const char* id;
        QVariant conditions;
        int expected;
    } cases[] = {
        {"N1", QVariantMap{{"not", true}}, -1},
        {"N2", false, -1},
        {"N3", QVariantMap{{"all", QVariantList{true}}}, 0},
    };
    for (const Case& c : cases)
        put({{"id", c.id}, {"type", 7}, {"state", 0}, {"zels", QStringList{"L&1&X&B"}}, {"conditions", c.conditions}});
    // The watcher works on the same store as the manager, so each sees the states the other has
    // written.
    SystemWatcher watcher(store.handler.get(), sds.get(), &installed);
    // The asset layer and the watcher's periodic check, in turn: the state
    // settles at once and stays.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(manager->loadAssets());
        for (const Case& c : cases) EXPECT_EQ(stored(7, c.id).state(), c.expected) << c.id << " round " << round;
        watcher.checkConditions();
        for (const Case& c : cases) EXPECT_EQ(stored(7, c.id).state(), c.expected) << c.id << " round " << round;
    }
}
