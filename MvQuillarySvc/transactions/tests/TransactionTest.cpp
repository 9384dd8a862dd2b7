/*
 * Drives a Transaction through its public calls and checks the states it reports, the calls it
 * makes on the download and install managers, and the asset states it leaves. Each test stores its
 * assets first, loads them with loadAssets, and only then builds a transaction with make, which
 * also connects the recorder that fills the bed's state list. The fakes log calls and set asset
 * states at once, so pause, resume and cancel run to their end inside the call. Starts and
 * completions of downloads and installs are not simulated, so a test reports them itself through
 * the on... methods.
 */
#include "TransactionTestBed.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using T = Transaction;

// GoogleTest builds a new fixture for each TEST_F, so the store, the fakes and their call logs
// start fresh in every test.
class TransactionTest : public ::testing::Test, public TransactionTestBed {};

// One row of the transaction's state table: the assets (id -> asset state,
// with a current package when the state is 7), what is done to a fresh
// transaction of them, and the states it reports, in order.
struct Row {
    const char* name;
    QList<QPair<QString, int>> assets;
    // With 1 the transaction finishes once its packages are current and queues no installs; with 0
    // it goes on to the installs.
    int deployment;
    std::function<void(TransactionTestBed&, Transaction&)> act;
    // Holds only reported changes, so the state a new transaction starts in is not listed, and an
    // empty list means that act changed nothing.
    std::vector<int> expected;
};

// Starts a transaction whose packages are current: its installs are queued.
void queued(TransactionTestBed& b, Transaction& t) {
    t.start();
    // Drops the states that start reported, so a row's expected list begins with what its own
    // action causes.
    b.states.clear();
}

}  // namespace

TEST_F(TransactionTest, TheStateTableHolds) {
    const auto start = [](TransactionTestBed&, Transaction& t) { t.start(); };
    // The fake only logs startDownloads, so the report that a download began has to be made by
    // hand to leave Scheduling.
    const auto started = [](TransactionTestBed&, Transaction& t) {
        t.start();
        t.onDownloadStarted(t.assetIds().first());
    };
    // Asset states set through the manager steer several rows. The fake's pause puts an asset in
    // 4, for example; the row that then moves A to 2 leaves resume nothing paused to act on, so
    // the transaction stays in DownloadsPaused.
    const std::vector<Row> rows = {
        {"all packages current: straight to the installs", {{"A", 7}, {"B", 7}}, 0, start, {T::Scheduling, T::Downloaded, T::InstallsQueued}},
        {"all packages current, deployment: finished", {{"A", 7}}, 1, start, {T::Scheduling, T::Downloaded, T::Finished}},
        {"a package to fetch waits in Scheduling", {{"A", 0}}, 0, start, {T::Scheduling}},
        {"a download starts", {{"A", 0}}, 0, started, {T::Scheduling, T::Downloading}},
        {"pause while downloading", {{"A", 0}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.start(); t.onDownloadStarted("A"); t.pause(); },
         {T::Scheduling, T::Downloading, T::PausingDownloads, T::DownloadsPaused}},
        {"resume of paused downloads", {{"A", 0}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.start(); t.pause(); t.resume(); },
         {T::Scheduling, T::PausingDownloads, T::DownloadsPaused, T::ResumingDownloads}},
        {"resume with no asset paused stays paused", {{"A", 0}}, 0,
         [](TransactionTestBed& b, Transaction& t) { t.start(); t.pause(); b.manager->setAssetState("A", 2); t.resume(); },
         {T::Scheduling, T::PausingDownloads, T::DownloadsPaused}},
        {"cancel while downloading", {{"A", 0}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.start(); t.onDownloadStarted("A"); t.cancel(); },
         {T::Scheduling, T::Downloading, T::DownloadsCancelled, T::Ended}},
        {"cancel in New with no asset in a download state", {{"A", 6}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.cancel(); }, {T::Ended}},
        {"pause of queued installs", {{"A", 7}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.start(); t.pause(); },
         {T::Scheduling, T::Downloaded, T::InstallsQueued, T::PausingInstalls, T::InstallsPaused}},
        {"resume of paused installs", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); t.pause(); t.resume(); },
         {T::PausingInstalls, T::InstallsPaused, T::ResumingInstalls, T::InstallsQueued}},
        {"pause when every asset is done changes nothing", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); b.manager->setAssetState("A", 12); t.pause(); }, {}},
        {"cancel of queued installs", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); t.cancel(); }, {T::InstallsCancelled, T::Ended}},
        {"an install starts", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); t.onInstallStarted("A"); }, {T::Installing}},
        {"the last install completes: finished", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) {
             queued(b, t);
             t.onInstallStarted("A");
             // The asset state is set before the report, because the transaction's outcome depends
             // on the states its assets have when the completion arrives.
             b.manager->setAssetState("A", 14);
             t.onInstallCompleted("A", {{"EXITCODE", 0}});
         },
         {T::Installing, T::Finished}},
        {"an install completes, another failed earlier: ended", {{"A", 7}, {"B", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) {
             queued(b, t);
             b.manager->setAssetState("A", 14);
             // Same report as in the row above, but B's 8 makes the outcome Ended instead of
             // Finished. Installing is absent from the list because no start was reported.
             b.manager->setAssetState("B", 8);
             t.onInstallCompleted("A", {{"EXITCODE", 0}});
         },
         {T::Ended}},
        {"an install completes, another still queued: no change", {{"A", 7}, {"B", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) {
             queued(b, t);
             // B keeps the state that queuing gave it, so A's completion alone must not end the
             // transaction.
             b.manager->setAssetState("A", 14);
             t.onInstallCompleted("A", {{"EXITCODE", 0}});
         },
         {}},
        {"an aborted download cancels", {{"A", 0}}, 0,
         [](TransactionTestBed&, Transaction& t) { t.start(); t.onDownloadAborted("A"); },
         {T::Scheduling, T::DownloadsCancelled, T::Ended}},
        {"an install error cancels", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); t.onInstallError("A", {{"EXITCODE", 1603}}); },
         {T::InstallsCancelled, T::Ended}},
        {"a finished transaction ignores cancel", {{"A", 7}}, 1,
         [](TransactionTestBed& b, Transaction& t) { queued(b, t); t.cancel(); }, {}},
        {"reports for assets outside the list are ignored", {{"A", 7}}, 0,
         [](TransactionTestBed& b, Transaction& t) {
             queued(b, t);
             // X was never added to the transaction, so none of the four reports may change its
             // state, not even the abort and the error, which cancel for a listed asset.
             t.onInstallStarted("X");
             t.onInstallCompleted("X", {});
             t.onInstallAborted("X", 1);
             t.onInstallError("X", {});
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the transaction and so destroyed after it, which matters because the
        // transaction holds pointers to the bed's manager, settings and fakes.
        TransactionTestBed bed;  // a store of its own
        QStringList ids;
        for (const auto& [id, state] : row.assets) {
            // State 7 counts as current only with a package behind it, so the file is written
            // here; other states get no downloadedFile.
            bed.putUpdate(id, state, state == 7 ? bed.packageFile(id) : QString());
            ids << id;
        }
        ASSERT_TRUE(bed.manager->loadAssets());
        auto t = bed.make(ids, row.deployment);
        row.act(bed, *t);
        // Compared as std::vector: comparing empty QLists trips the sanitizer inside Qt.
        EXPECT_EQ(std::vector<int>(bed.states.cbegin(), bed.states.cend()), row.expected);
    }
}

TEST_F(TransactionTest, SchedulingAsksForTheMissingPackagesOnlyAndCopiesCurrentOnesToTheShare) {
    const QString ini = TestEnv::root() + "/ini/share-client.ini";
    TestEnv::writeFile(ini, "[General]\nUseSharedStorage=true\n[Shared]\nUNCLocation=/srv/share\n");
    // The client id must be the one make puts in the record, or the shared-storage settings would
    // not apply to this transaction.
    settings.setClientIniPath("app:u1", ini, geteuid());
    putUpdate("A", 0);
    putUpdate("B", 7, packageFile("B.bin"));
    ASSERT_TRUE(manager->loadAssets());
    auto t = make({"A", "B"});
    t->start();
    // A lacks a package and is created, then started in one call for the list; B is only copied to
    // the share.
    EXPECT_EQ(downloads.calls, (QStringList{"create:A", "share:B:" + TestEnv::root() + "/packages/B.bin", "start:A"}));
    // The fake's createDownload and startDownloads leave asset states alone, so the 2 was set by
    // the transaction itself.
    EXPECT_EQ(assetState("A"), 2);
    EXPECT_EQ(assetState("B"), 7);
    EXPECT_EQ(t->state(), T::Scheduling);
}

TEST_F(TransactionTest, ADiskSpaceRefusalReportsTheErrorAndCancels) {
    putUpdate("A", 0);
    putUpdate("B", 0);
    ASSERT_TRUE(manager->loadAssets());
    // The fake returns this for every createDownload call, so neither asset can be created.
    downloads.createResult = Transaction::kDiskSpaceError;
    auto t = make({"A", "B"});
    QList<int> errors;
    // Connected before start, since the error is emitted while start runs.
    QObject::connect(t.get(), &Transaction::downloadError, [&](const QString&, int code, const QString& text) {
        errors << code;
        EXPECT_EQ(text, "Create Download Failure, Disk Space is not enough");
    });
    t->start();
    EXPECT_EQ(errors.first(), 0x70000001);
    EXPECT_EQ(t->state(), T::Ended);
    EXPECT_FALSE(downloads.calls.contains("start:A,B"));
}

TEST_F(TransactionTest, AnAssetAnOverlappingTransactionHoldsKeepsItsState) {
    putUpdate("A", 3);
    ASSERT_TRUE(manager->loadAssets());
    auto first = make({"A"});
    auto second = make({"A"});
    // Must precede start, which is where the second transaction decides whether it may reset the
    // asset's state.
    second->addOverlappingTransaction(first.get());
    second->start();
    EXPECT_EQ(assetState("A"), 2);  // queued for download, never set back to 1 first
    EXPECT_FALSE(stateChanges().contains(qMakePair(QString("A"), 1)));
    // The overlapping transaction may go first: nothing dangles.
    first.reset();
    EXPECT_NO_FATAL_FAILURE(second->cancel());
}

TEST_F(TransactionTest, StatisticsCountAssetsByStateAndTheTimerStopsReportingOnceDownloaded) {
    putUpdate("A", 3);
    putUpdate("B", 4);
    putUpdate("C", 9);
    putUpdate("D", 10);
    putUpdate("E", 14);
    putUpdate("F", 0);
    ASSERT_TRUE(manager->loadAssets());
    auto t = make({"A", "B", "C", "D", "E", "F", "A"});
    // A is listed twice, so its figures count twice: 2 × 100 + 50 = 250 bytes received of 2 × 1000
    // + 500 = 2500. Assets without a progress report add nothing, not even the size in their file
    // entry.
    t->onDownloadProgressChange("A", 100, 800, 0, 1000);
    t->onDownloadProgressChange("B", 50, 999, 0, 500);
    const TransactionStatistics s = t->statistics();
    // One more than the counts below add up to: E, in state 14, falls in none of them.
    EXPECT_EQ(s.assetCount, 7);
    EXPECT_EQ(s.downloading, 2);  // A is listed twice and counts twice
    EXPECT_EQ(s.paused, 1);
    EXPECT_EQ(s.installQueued, 1);
    EXPECT_EQ(s.installing, 1);
    EXPECT_EQ(s.pending, 1);
    EXPECT_EQ(s.bytesReceived, 250);
    EXPECT_EQ(s.totalBytes, 2500);
    EXPECT_EQ(s.bytesRemaining, 2250);
    // 2 × 800 from A; the 999 reported for B is left out because B is paused.
    EXPECT_EQ(s.downloadSpeed, 1600);
    // The speed is in bits per second: 1600 / 8 = 200 bytes per second, and 2250 / 200 gives 11
    // whole seconds.
    EXPECT_EQ(s.remainingTime, 2250 / 200);

    // Speeds below 8 bits per second make less than one whole byte and give -1, as does a negative
    // remainder. 8 is the first usable speed: 1000 / 1 = 1000; 80 gives 1000 / 10 = 100.
    struct Case {
        qint64 remaining, speed, expected;
    } cases[] = {{1000, 0, -1}, {1000, 1, -1}, {1000, 7, -1}, {1000, 8, 1000}, {1000, 80, 100}, {-50, 80, -1}};
    for (const Case& c : cases) EXPECT_EQ(TransactionStatistics::remainingFor(c.remaining, c.speed), c.expected);
}

TEST_F(TransactionTest, PruningDropsUnrequestedIdsThatAnEarlierAssetRequires) {
    putUpdate("U2", 0, {}, {{"dependency", QStringList{"D1"}}});
    putUpdate("D1", 0, {}, {{"dependency", QStringList{"D2"}}});
    putUpdate("D2", 0);
    putUpdate("X", 0);
    ASSERT_TRUE(manager->loadAssets());
    auto t = make({"U2", "D1", "D2", "X"});
    EXPECT_TRUE(t->isRequiredBefore("D2", t->assetIds()));
    EXPECT_FALSE(t->isRequiredBefore("X", t->assetIds()));
    // Only U2 was requested. D1 goes because U2 needs it, and D2 because D1 does, although D1 is
    // dropped too. X was not requested either, but no earlier asset requires it, so it stays.
    t->pruneAssetIds({"U2"});
    EXPECT_EQ(t->assetIds(), (QStringList{"U2", "X"}));
}

TEST_F(TransactionTest, ARedownloadResultDeletesThePackageAndSkippedUpdatesBecomeAssets) {
    const QString file = packageFile("P.bin");
    putUpdate("P", 7, file);
    ASSERT_TRUE(manager->loadAssets());
    auto t = make({"P"});
    t->start();
    // This exit code makes the package itself invalid: the file is deleted and downloadedFile
    // emptied, so the asset no longer points at a package.
    t->onInstallError("P", {{"EXITCODE", 0x80630701u}});
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(manager->findAsset("P")->value("downloadedFile").toString(), "");

    // The chain of the product-updates reply names two updates; the install
    // program skipped one of them, which supersedes the other.
    putUpdate("Q", 7, packageFile("Q.bin"));
    ASSERT_TRUE(manager->loadAssets());
    auto q = make({"Q"});
    // The reply is keyed by asset id and has to arrive before the completion, which looks up the
    // skipped ids in it.
    q->onProductUpdatesRequestCompleted(
        R"({"Q": {"ids": ["{U1}", "U2"], "cuData": {"{U1}": {"id": "{U1}", "unitType": "update", "type": "hotfix", "zels": ["L&1&X&B"], "supercedes": ["U2"]},
                                                  "U2": {"id": "U2", "unitType": "update", "type": "hotfix", "zels": ["L&1&X&B"]}}}})");
    // The skipped id comes without braces while the reply writes {U1}; both must match, and the
    // new asset is found as U1.
    q->onInstallCompleted("Q", {{"EXITCODE", 0}, {"SKIPPED_UPDATE_IDS", QStringList{"U1"}}});
    ASSERT_NE(manager->findAsset("U1"), nullptr);
    ASSERT_NE(manager->findAsset("U2"), nullptr);
    EXPECT_EQ(manager->findAsset("U1")->value("visible").toString(), "1");
    EXPECT_EQ(manager->findAsset("U2")->value("visible").toString(), "1");
}
