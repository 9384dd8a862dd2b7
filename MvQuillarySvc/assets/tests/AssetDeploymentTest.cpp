// The asset manager in deployment mode: assets live in the image's updates
// INI through the deployment manager, never in the store.
#include "AssetTestBed.h"

#include "CommandLine.h"
#include "DeployMgr.h"
#include "SettingManager.h"
#include "encoding/Utf16Codec.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

namespace {

// Builds an asset manager with only a broadcast recorder and a deployment manager; the other
// collaborators are null, so recorded states can come only from the deployment side.
class AssetDeploymentTest : public ::testing::Test {
protected:
    // The INI and the script file are written, and the command line names the INI, before the
    // setting and deployment managers are created.
    void SetUp() override {
        const QString ini = "[SETUP]\r\nDEPLOYMENT_NAME=Prod\r\nADMIN_IMAGE_LOCATION=" + folder +
                            "\r\n[UPDATES]\r\nUPDATES=\r\n";
        ASSERT_TRUE(TestEnv::writeFile(folder + "/setup.ini", Utf16Codec::encodeUtf16LE(ini, true)));
        ASSERT_TRUE(TestEnv::writeFile(QFileInfo(folder).path() + "/SMS_SCCM scripts/Prod_SCCM.txt", "@echo off\r\n"));
        CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", folder + "/setup.ini"});
        settings = std::make_unique<SettingManager>(true, nullptr);
        deploy = std::make_unique<DeployMgr>(settings.get());
        manager = std::make_unique<TestAssetManager>(nullptr, &ipc, nullptr, nullptr, nullptr, deploy.get(), nullptr);
    }
    // The command line is a process-wide instance, so the deployment switch is taken off again for
    // the tests that follow.
    void TearDown() override { CommandLine::instance()->setCommandline({"MvQuillarySvc"}); }
    // Values in more replace the defaults, since inserting an existing key into the map overwrites
    // it.
    static Asset update(const QString& id, const QVariantMap& more = {}) {
        QVariantMap item{{"id", id}, {"unitType", "update"}, {"type", "hotfix"}};
        for (auto it = more.begin(); it != more.end(); ++it) item.insert(it.key(), it.value());
        return feedAsset(item);
    }

    QString folder = KnownFolders::fromWindowsPath(QStringLiteral("D:\\Deploy\\AssetImage"));
    RecordingIpcManager ipc;
    // Members are destroyed in reverse order: the asset manager goes first, because it still
    // writes records through the deployment manager, which in turn was given the settings.
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<DeployMgr> deploy;
    std::unique_ptr<TestAssetManager> manager;
};

}  // namespace

// The feed offers five updates. T1 is recorded and targeted and keeps 7 with its file; O1 is
// recorded with 5 but not targeted and falls to 1; Z1 stays at its recorded 0 although the feed
// state is "x"; N1 starts at 0; the retired R1 is not added.
TEST_F(AssetDeploymentTest, AMergeTakesRecordedStatesAndKeepsOnlyListedTargets) {
    deploy->saveRecords({{"T1", {{"id", "T1"}, {"state", 7}, {"downloadedFile", "/img/T1.exe"}}},
                         {"O1", {{"id", "O1"}, {"state", 5}}},
                         {"Z1", {{"id", "Z1"}, {"state", 0}}}});
    // GONE appears neither in the records nor in the feed, so the merge has to strike it from the
    // targets.
    deploy->setTargetedUpdates({"T1", "GONE"});
    int checkNows = 0;
    QObject::connect(manager.get(), &AssetManager::checkNowRequired, [&] { ++checkNows; });

    manager->newAppCast(byId({update("T1"), update("O1"), update("Z1", {{"state", "x"}}), update("N1"),
                              update("R1", {{"state", "retired"}})}),
                        false);
    EXPECT_EQ(manager->findAsset("T1")->state(), 7);  // targeted: the recorded state
    EXPECT_EQ(manager->findAsset("T1")->downloadedFile(), "/img/T1.exe");
    EXPECT_EQ(manager->findAsset("O1")->state(), 1);  // recorded, not targeted
    EXPECT_EQ(manager->findAsset("Z1")->state(), 0);
    EXPECT_EQ(manager->findAsset("N1")->state(), 0);  // new
    EXPECT_EQ(manager->findAsset("R1"), nullptr);
    EXPECT_EQ(deploy->getTargetedUpdates(), QStringList{"T1"});
    EXPECT_TRUE(deploy->isNewUpdate("N1"));  // nothing written by the merge

    // A state change rewrites the asset's record; each asset list starts a check-now.
    EXPECT_TRUE(manager->setAssetState("N1", 2));
    EXPECT_EQ(deploy->getUpdateState("N1"), 2);
    QVariantMap response;
    manager->process({{"_REQUEST", "ASSETREQUEST"}, {"_DATA", QVariantMap{{"Action", "getassets"}}}}, response);
    // The four are T1, O1, Z1 and N1.
    EXPECT_EQ(response.value("AssetList").toList().size(), 4);
    // Counted since before the merge, so the merge itself must not have asked for a check-now.
    EXPECT_EQ(checkNows, 1);

    manager.reset();  // writes every asset not yet recorded
    EXPECT_FALSE(deploy->isNewUpdate("N1"));
    // Writing at destruction must leave a state that was already recorded as it was.
    EXPECT_EQ(deploy->getUpdateState("T1"), 7);
}
