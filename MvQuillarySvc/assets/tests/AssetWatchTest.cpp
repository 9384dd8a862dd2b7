/*
 * Calls the asset manager's handlers for product and installer events directly and watches what
 * follows: the signals asking for data or a check-now, the broadcasts to clients, and the assets
 * in memory and in the store. The fixture collects the signals, while the bed's recording IPC
 * manager keeps the broadcasts. Both pile up within a test, so expectations cover all events so
 * far unless the test clears them.
 */
#include "AssetTestBed.h"

#include "MvQuillaryUtil.h"

#include <gtest/gtest.h>

namespace {

class AssetWatchTest : public ::testing::Test, public AssetTestBed {
protected:
    void SetUp() override {
        // The receiver lives in the same thread, so the slots run during the emit and results can
        // be read right after a handler returns. As a member of the derived class it is destroyed
        // before the manager in the base, which ends the connections in time.
        QObject::connect(manager.get(), &AssetManager::cuDataRequired, &receiver,
                         [this](const QStringList& zels) { cuRequests.append(zels); });
        QObject::connect(manager.get(), &AssetManager::checkNowRequired, &receiver, [this] { ++checkNows; });
    }
    ZelRecord record(const QString& identifier) {
        ZelRecord r;
        r.identifier = identifier;
        return r;
    }
    QObject receiver;
    QList<QStringList> cuRequests;
    int checkNows = 0;
};

}  // namespace

// The two requests are independent: data is asked for when a package has no asset of that id, and
// a check-now needs the install tool.
TEST_F(AssetWatchTest, NewProductsAskForMissingDataAndCheckNowOnlyWithAnInstallTool) {
    put({{"id", "L&1&X&B"}, {"type", 1}});
    ASSERT_TRUE(manager->loadAssets());
    manager->packageZels = {"L&1&X&B"};
    manager->onNewZel({});
    EXPECT_TRUE(cuRequests.isEmpty());
    EXPECT_EQ(checkNows, 0);  // no install tool seen: dropped
    EXPECT_FALSE(manager->isCheckNowPending());

    manager->toolDetected = true;
    manager->onNewZel({});
    EXPECT_EQ(checkNows, 1);

    // Only "M&2&X&B" lacks an asset, so it alone is asked for, even though no tool is detected
    // now.
    manager->packageZels = {"L&1&X&B", "M&2&X&B"};
    manager->toolDetected = false;
    manager->onNewZel({});
    EXPECT_EQ(cuRequests, (QList<QStringList>{{"M&2&X&B"}}));
    EXPECT_EQ(checkNows, 1);
}

TEST_F(AssetWatchTest, AChangedProductInstallsTheAssetWhoseNewzelItIs) {
    put({{"id", "P1"}, {"type", 1}, {"state", 7}, {"newzel", "{G1}"}});
    put({{"id", "P2"}, {"type", 1}, {"state", 14}, {"newzel", "{G2}"}});
    // "{g1}" finds P1 by its newzel in any case and takes it from 7 to 14, with two broadcasts. P2
    // is at 14 already and causes none, and "{G3}" belongs to no asset.
    manager->onZelChanged({record("{g1}"), record("{G2}"), record("{G3}")});
    EXPECT_EQ(manager->findAsset("P1")->state(), 14);
    EXPECT_EQ(stored(1, "P1").state(), 14);
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"P1", 14}, {"P1", 14}}));
    // The used identifier is taken off the list only in the asset's own
    // spelling, so "{g1}" is still asked for; P2 was installed already.
    EXPECT_EQ(cuRequests, (QList<QStringList>{{"{g1}", "{G2}", "{G3}"}}));
    EXPECT_EQ(notifications().last(), "ZELCHANGED");
}

TEST_F(AssetWatchTest, AnInstallerEventInstallsTheAssetAndAnnouncesIt) {
    put({{"id", "P1"}, {"type", 1}, {"state", 14}});
    put({{"id", "P2"}, {"type", 1}, {"state", 3}});
    // P1 is installed already, so only the announcement goes out. P2 below also changes from 3 to
    // 14, which adds a broadcast for the change.
    manager->onAssetInstalled("P1");
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"P1", 14}}));
    ipc.broadcasts.clear();
    manager->onAssetInstalled("P2");
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"P2", 14}, {"P2", 14}}));
    ipc.broadcasts.clear();
    put({{"id", "P3"}, {"type", 1}, {"state", 3}});
    // Set only after P3 is stored, because put() writes through the same store and would fail as
    // well.
    sds->failWrites = true;
    manager->onAssetInstalled("P3");
    EXPECT_TRUE(stateChanges().isEmpty());
}

TEST_F(AssetWatchTest, RemovedProductsResetLaunchPathsDropChainedUpdatesAndUpgrades) {
    const QString launcher = TestEnv::root() + "/bin/run";
    TestEnv::writeFile(launcher, "x");
    putProdInfo("L&1&X");
    put({{"id", "gone-path"}, {"type", 1}, {"launchPath", TestEnv::root() + "/bin/missing"}});
    put({{"id", "good-path"}, {"type", 1}, {"launchPath", launcher}});
    put({{"id", "chained-gone"}, {"type", 7}, {"chainedUpdate", true}, {"zels", QStringList{"Q&1&X&B"}}});
    put({{"id", "chained-kept"}, {"type", 7}, {"chainedUpdate", true}, {"zels", QStringList{"L&1&X&B"}}});
    put({{"id", "upgrade-gone"}, {"type", 6}, {"state", 14}, {"releaseType", "Upgrade Release"}, {"displayAs", "update"},
         {"prodLineCode", "N"}, {"prodVersion", "3"}, {"zels", QStringList{"L&1&X&B"}}});
    put({{"id", "upgrade-kept"}, {"type", 6}, {"state", 14}, {"releaseType", "Upgrade Release"}, {"displayAs", "update"},
         {"prodLineCode", "L"}, {"prodVersion", "1"}, {"zels", QStringList{"L&1&X&B"}}});
    installed.products.insert("L&1", {QVariantMap{{"prodLineCode", "L"}}});

    // No asset names the removed identifier, so the clean-up has to go over all of them. The
    // chained update for Q has no product information and is dropped from memory and store. The
    // upgrade for N&3 is not among the installed products and falls back from 14 to 0, while L&1
    // is and stays.
    manager->onZelRemoved({"L&9&X&B"});
    EXPECT_TRUE(manager->findAsset("gone-path")->value("launchPath").toString().isEmpty());
    EXPECT_TRUE(stored(1, "gone-path").value("launchPath").toString().isEmpty());
    EXPECT_EQ(manager->findAsset("good-path")->value("launchPath").toString(), launcher);
    EXPECT_EQ(manager->findAsset("chained-gone"), nullptr);
    EXPECT_TRUE(stored(7, "chained-gone").id().isEmpty());
    EXPECT_NE(manager->findAsset("chained-kept"), nullptr);
    EXPECT_EQ(manager->findAsset("upgrade-gone")->state(), 0);
    EXPECT_EQ(manager->findAsset("upgrade-kept")->state(), 14);
    EXPECT_TRUE(notifications().contains("ASSETREFRESHREQUIRED:zelRemoved"));
    EXPECT_EQ(checkNows, 0);  // a package identifier alone starts no check-now
}

TEST_F(AssetWatchTest, RemovingAProductIdentifierStartsACheckNow) {
    manager->toolDetected = true;
    // A braced identifier, unlike one with "&" parts, starts the check-now. The store holds no
    // assets to clean up, so no refresh is broadcast.
    manager->onZelRemoved({"{G1}"});
    EXPECT_EQ(checkNows, 1);
    EXPECT_FALSE(notifications().contains("ASSETREFRESHREQUIRED:zelRemoved"));
}

TEST_F(AssetWatchTest, MissedDataIsRequestedAndRefreshesAreBroadcast) {
    // The empty list must not raise a request, so only "A&1" shows up below.
    manager->onZelMissed({});
    manager->onZelMissed({"A&1"});
    EXPECT_EQ(cuRequests, (QList<QStringList>{{"A&1"}}));
    // Emitting the signal directly shows that the manager itself turns it into a broadcast,
    // passing the text on as "Signal".
    emit manager->assetRefreshRequired("newAsset");
    EXPECT_EQ(ipc.broadcasts.last(), (QVariantMap{{"_NOTIFICATION", "ASSETREFRESHREQUIRED"}, {"Source", "AssetMgr"}, {"Signal", "newAsset"}}));
}
