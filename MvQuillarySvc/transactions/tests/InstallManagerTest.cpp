#include "TransactionTestBed.h"

#include "ChainUpdatesFile.h"
#include "msi/MsiProductStore.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

// The install queue behind a real transaction manager; the install
// program's launches are recorded and its "INSTALLNEXT" requests are made
// by the test.
class InstallManagerTest : public ::testing::Test, public TransactionTestBed {
protected:
    InstallManagerTest() : tm(nullptr, 0, &ipc, manager.get(), &settings, nullptr) {
        im()->setLaunch([this](const QString& clientId) { launches << clientId; });
    }
    ~InstallManagerTest() override { QFile::remove(installedJson()); }
    InstallManager* im() { return tm.installManager(); }
    static QString installedJson() { return KnownFolders::commonAppData() + "/Melverin/zel2/installed.json"; }

    QVariantMap next(const QVariantMap& result = {}) {
        QVariantMap request{{"_REQUEST", "INSTALLNEXT"}, {"_APPID", "app"}, {"_USERID", "u1"}};
        for (auto it = result.cbegin(); it != result.cend(); ++it) request.insert(it.key(), it.value());
        QVariantMap reply;
        tm.process(request, reply);
        return reply;
    }
    void installAll(const QStringList& ids, const QString& action = "install") {
        QVariantMap response;
        tm.process({{"_REQUEST", "INSTALL"}, {"_APPID", "app"}, {"_USERID", "u1"},
                    {"_DATA", QVariantMap{{"Action", action}, {"IDList", ids}}}},
                   response);
        ASSERT_EQ(response.value("Status").toString(), "SUCCESS") << response.value("ErrorString").toString().toStdString();
    }
    // An asset of type whose package is current.
    void putPackage(const QString& id, int type, const QVariantMap& file = {}) {
        QVariantMap entry{{"url", "http://127.0.0.1:1/" + id + ".exe"}};
        for (auto it = file.cbegin(); it != file.cend(); ++it) entry.insert(it.key(), it.value());
        put({{"id", id}, {"type", type}, {"state", 0}, {"downloadedFile", packageFile(id + "/" + id + ".exe")},
             {"files", QVariantList{entry}}});
    }

    TransactionManager tm;
    QStringList launches;
};

}  // namespace

TEST_F(InstallManagerTest, OneInstallIsHandedOutPerRequestAndTheQueueEndsCompleted) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A"});
    installAll({"B"});
    EXPECT_EQ(launches, QStringList{"app:u1"});  // one program for the queue
    EXPECT_EQ(assetState("A"), 9);

    QVariantMap r = next();
    EXPECT_EQ(r.value("ID").toString(), "A");
    EXPECT_EQ(r.value("INSTALLTYPE").toString(), "InstallAny");
    EXPECT_EQ(r.value("INSTALLFILE").toString(), TestEnv::root() + "/packages/A/A.exe");
    EXPECT_EQ(assetState("A"), 10);
    EXPECT_EQ(tm.transactions().first()->state(), Transaction::Installing);
    // While A runs, nothing more is handed out and the queue is not complete.
    r = next();
    EXPECT_FALSE(r.contains("ID"));
    EXPECT_NE(r.value("Status").toString(), "COMPLETED");

    r = next({{"ID", "A"}, {"EXITCODE", 0}, {"LAUNCHPATH", "/opt/a"}});
    EXPECT_EQ(assetState("A"), 14);
    EXPECT_EQ(manager->findAsset("A")->value("launchPath").toString(), "/opt/a");
    EXPECT_EQ(r.value("ID").toString(), "B");
    r = next({{"ID", "B"}, {"EXITCODE", 3010}});
    EXPECT_EQ(r, (QVariantMap{{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}}));
    EXPECT_TRUE(tm.transactions().isEmpty());

    // After the program ended with an empty queue, the next run serves one per request.
    im()->launchFinished(0);
    putPackage("C", 7);
    putPackage("D", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"C"});
    installAll({"D"});
    EXPECT_EQ(launches.size(), 2);
    EXPECT_EQ(next().value("ID").toString(), "C");
    EXPECT_FALSE(next().contains("ID"));
}

TEST_F(InstallManagerTest, ResultCodesSetTheAssetStates) {
    struct Case {
        const char* name;
        int type;
        int successCode;
        quint32 exitCode;
        bool installed;
        bool rollback;
        int expected;
    } cases[] = {
        {"update, 0", 7, 0, 0, false, false, 14},
        {"update, 1641", 7, 0, 1641, false, false, 14},
        {"update, user cancel 1602", 7, 0, 1602, false, false, 12},
        {"update, 1223", 7, 0, 1223, false, false, 12},
        {"update, 15608", 7, 0, 15608, false, false, 12},
        {"update, failure 1603", 7, 0, 1603, false, false, 13},
        {"own success code 5, exit 5", 7, 5, 5, false, false, 14},
        {"own success code 5, exit 0", 7, 5, 0, false, false, 13},
        {"product found installed, 3010", 1, 0, 3010, true, false, 14},
        {"product not found, 3010", 1, 0, 3010, false, false, 12},
        {"product rolled back by the user", 1, 0, 0, true, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString("P%1").arg(n++);
        putPackage(id, c.type, c.successCode ? QVariantMap{{"errorCode", c.successCode}} : QVariantMap{});
        TestEnv::writeFile(installedJson(), c.installed ? ("{\"products\":[{\"identifier\":\"{" + id + "}\"}]}").toUtf8()
                                                        : QByteArray("{\"products\":[]}"));
        ASSERT_TRUE(manager->loadAssets());
        installAll({id});
        ASSERT_EQ(next().value("ID").toString(), id);
        next({{"ID", id}, {"EXITCODE", c.exitCode}, {"USER_ROLLBACK", c.rollback}});
        EXPECT_EQ(assetState(id), c.expected);
        EXPECT_TRUE(tm.transactions().isEmpty());
        EXPECT_EQ(im()->recordCount(), 0);
    }
}

TEST_F(InstallManagerTest, TheReplyCarriesTheInstallButNoProxyPasswordAndWritesTheChainFile) {
    putPackage("P", 1, {{"commandLine", "/q"}, {"url", "http://h/p.exe"}});
    ASSERT_TRUE(manager->loadAssets());
    settings.setProxySettings("u1", {{"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "proxy"}, {"_PROXYPORT", 3128},
                                     {"_PROXYUSERNAME", "ann"}, {"_PROXYPASSWORD", "secret"}});
    ASSERT_EQ(settings.getProxyInfo("u1").password, "secret");
    installAll({"P"});
    // The transaction keeps the product-updates chain: "updates.ini" is
    // written beside the package when the install is handed out.
    const QString chainFile = ChainUpdatesFile::pathFor(TestEnv::root() + "/packages/P/P.exe");
    ASSERT_TRUE(TestEnv::writeFile(chainFile, "stale"));
    const QVariantMap r = next();
    EXPECT_EQ(r.value("INSTALLTYPE").toString(), "Product");
    EXPECT_EQ(r.value("OPTIONS").toString(), "/q /url \"http://h/p.exe?dummy=0\" /skipWC /Swarmlet /skipEULA");
    const QVariantMap proxy = r.value("PROXYINFO").toMap();
    EXPECT_EQ(proxy.value("_PROXYHOSTNAME").toString(), "proxy");
    EXPECT_EQ(proxy.value("_PROXYPORT").toInt(), 3128);
    EXPECT_EQ(proxy.value("_PROXYUSERNAME").toString(), "ann");
    EXPECT_EQ(proxy.value("_PROXYPASSWORD").toString(), "");
    EXPECT_FALSE(QVariant(r).toString().contains("secret"));
    EXPECT_FALSE(QFile::exists(chainFile));  // no chain: the stale file is gone
}

TEST_F(InstallManagerTest, CommandLinesKeepFeedDataInsideItsArgument) {
    struct Case {
        int type;
        QVariantMap file;
        bool peer;
        const char* expected;
    } cases[] = {
        {7, {{"commandLine", "/q"}}, false, "/q"},
        {1, {{"commandLine", "/q"}, {"url", "http://h/U"}}, true, "/q /url \"http://h/U?dummy=0\" /skipWC /Swarmlet /skipEULA"},
        {1, {{"commandLine", "/q /useSwarmlet"}, {"url", "http://h/U"}}, false, "/q  /url \"http://h/U?dummy=0\" /skipWC  /skipEULA"},
        {1, {{"url", "http://h/a\" /evil \"b c"}}, true, "/url \"http://h/a%22%20/evil%20%22b%20c?dummy=0\" /skipWC /Swarmlet /skipEULA"},
        {7, {}, true, ""},
    };
    for (const Case& c : cases) {
        QVariantMap file = c.file;
        Asset asset(QVariantMap{{"id", "X"}, {"type", c.type}, {"files", QVariantList{file}}});
        im()->setPeerDelivery(c.peer);
        EXPECT_EQ(im()->buildCommandLine(asset), QString(c.expected));
    }
}

TEST_F(InstallManagerTest, OnlyTheInstallProgramItStartedIsServedAndOnlyForWhatItWasHanded) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A", "B"});
    // A process the manager did not start (this test process has no proxy parent).
    QVariantMap r = next({{"_PEERUID", 0}, {"_PEERPID", static_cast<int>(getpid())}});
    EXPECT_EQ(r.value("Status").toString(), "ERROR");
    EXPECT_EQ(r.value("ErrorCode").toInt(), 11);
    EXPECT_FALSE(r.contains("INSTALLFILE"));
    EXPECT_EQ(assetState("A"), 9);

    ASSERT_EQ(next().value("ID").toString(), "A");
    // A result for an install that was not handed out changes nothing.
    r = next({{"ID", "B"}, {"EXITCODE", 0}});
    EXPECT_EQ(assetState("B"), 9);
    EXPECT_FALSE(r.contains("INSTALLFILE"));
    EXPECT_EQ(assetState("A"), 10);
}

TEST_F(InstallManagerTest, PausedInstallsAreNotHandedOutAndTheProgramsEndAbortsWhatIsLeft) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A", "B"});
    im()->pauseInstalls({"A"}, false);
    EXPECT_EQ(assetState("A"), 11);
    EXPECT_EQ(next().value("ID").toString(), "B");
    im()->resumeInstalls({"nothing-paused"});
    EXPECT_EQ(launches.size(), 1);
    im()->resumeInstalls({"A"});
    EXPECT_EQ(assetState("A"), 9);

    // The program ends (a cut-short run): what is still listed is aborted.
    im()->launchFinished(1603);
    EXPECT_EQ(assetState("A"), 12);
    EXPECT_EQ(assetState("B"), 12);
    EXPECT_EQ(im()->recordCount(), 0);
    EXPECT_TRUE(tm.transactions().isEmpty());
}

// An install queued after the program was told the queue is empty, while it
// is still ending, was never that program's: its end leaves the install
// queued and a new program is started for it.
TEST_F(InstallManagerTest, AnInstallQueuedWhileTheProgramEndsWaitsForTheNextProgram) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A"});
    EXPECT_EQ(next().value("ID").toString(), "A");
    EXPECT_EQ(next({{"ID", "A"}, {"EXITCODE", 0}}).value("Status").toString(), "COMPLETED");
    installAll({"B"});
    EXPECT_EQ(launches.size(), 1);  // the first program has not ended yet
    EXPECT_EQ(assetState("B"), 9);

    im()->launchFinished(0);
    EXPECT_EQ(assetState("A"), 14);
    EXPECT_EQ(assetState("B"), 9);
    EXPECT_EQ(launches, (QStringList{"app:u1", "app:u1"}));
    EXPECT_EQ(next().value("ID").toString(), "B");
    EXPECT_EQ(next({{"ID", "B"}, {"EXITCODE", 0}}).value("Status").toString(), "COMPLETED");
    EXPECT_EQ(assetState("B"), 14);
}

TEST_F(InstallManagerTest, APendingRestartKeepsAProductInstallFromBeingHandedOut) {
    putPackage("P", 1);
    putPackage("U", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"P"});
    installAll({"U"});
    TestEnv::writeFile(TestEnv::root() + "/run/reboot-required", "");
    const QVariantMap r = next();
    QFile::remove(TestEnv::root() + "/run/reboot-required");
    EXPECT_EQ(r.value("ID").toString(), "U");  // the update goes ahead
    EXPECT_EQ(assetState("P"), 13);
    bool reported = false;
    for (const auto& [to, m] : ipc.posts)
        if (m.value("_NOTIFICATION") == "INSTALLERROR" && m.value("ErrorCode").toUInt() == 350u) reported = true;
    EXPECT_TRUE(reported);
    EXPECT_EQ(tm.transactions().size(), 1);  // P's transaction ended
}

TEST_F(InstallManagerTest, AProgramStartedForOneClientIsHandedOnlyThatClientsInstalls) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    auto forNobody = [&](const QVariantMap& fields) {
        QVariantMap request{{"_APPID", "app"}, {"_USERID", "nobody"}};
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) request.insert(it.key(), it.value());
        QVariantMap reply;
        tm.process(request, reply);
        return reply;
    };
    // nobody's client installs A through its own install program.
    ASSERT_EQ(forNobody({{"_REQUEST", "INSTALL"}, {"_DATA", QVariantMap{{"Action", "install"}, {"IDList", QStringList{"A"}}}}})
                  .value("Status")
                  .toString(),
              "SUCCESS");
    EXPECT_EQ(launches, QStringList{"app:nobody"});
    EXPECT_EQ(forNobody({{"_REQUEST", "INSTALLNEXT"}}).value("ID").toString(), "A");
    QVariantMap r = forNobody({{"_REQUEST", "INSTALLNEXT"}, {"ID", "A"}, {"EXITCODE", 0}});
    EXPECT_EQ(assetState("A"), 14);
    EXPECT_EQ(r.value("Status").toString(), "COMPLETED");

    // While that program still runs, the other client installs B: the
    // program is not reused, and B is never handed to it.
    installAll({"B"});
    EXPECT_EQ(launches, QStringList{"app:nobody"});
    r = forNobody({{"_REQUEST", "INSTALLNEXT"}});
    EXPECT_FALSE(r.contains("ID"));
    EXPECT_EQ(r.value("Status").toString(), "COMPLETED");
    // Nor does a result of nobody's program for B count.
    forNobody({{"_REQUEST", "INSTALLNEXT"}, {"ID", "B"}, {"EXITCODE", 0}});
    EXPECT_EQ(assetState("B"), 9);

    // nobody's program ends: B is not aborted; a program of its own client
    // starts and gets it.
    im()->launchFinished(0);
    EXPECT_EQ(assetState("B"), 9);
    EXPECT_EQ(launches, (QStringList{"app:nobody", "app:u1"}));
    EXPECT_EQ(next().value("ID").toString(), "B");
}

// The client cancels an install the program already runs: the asset reads
// aborted at once and the transaction ends; the program's result, when it
// comes, still gives the asset the state it reports.
TEST_F(InstallManagerTest, AHandedOutInstallCancelledByTheClientIsSettledByTheProgramsResult) {
    struct Case {
        const char* name;
        int type;
        int successCode;
        quint32 exitCode;
        bool installed;
        bool rollback;
        int expected;
    } cases[] = {
        {"update, 0", 7, 0, 0, false, false, 14},
        {"update, failure 1603", 7, 0, 1603, false, false, 13},
        {"update, user cancel 1602", 7, 0, 1602, false, false, 12},
        {"own success code 5, exit 5", 7, 5, 5, false, false, 14},
        {"own success code 5, exit 0", 7, 5, 0, false, false, 13},
        {"product found installed", 1, 0, 0, true, false, 14},
        {"product not found", 1, 0, 0, false, false, 12},
        {"product rolled back by the user", 1, 0, 0, true, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString("C%1").arg(n++);
        putPackage(id, c.type, c.successCode ? QVariantMap{{"errorCode", c.successCode}} : QVariantMap{});
        TestEnv::writeFile(installedJson(), c.installed ? ("{\"products\":[{\"identifier\":\"{" + id + "}\"}]}").toUtf8()
                                                        : QByteArray("{\"products\":[]}"));
        ASSERT_TRUE(manager->loadAssets());
        installAll({id});
        ASSERT_EQ(next().value("ID").toString(), id);
        installAll({id}, "cancel");
        EXPECT_EQ(assetState(id), 12);
        EXPECT_TRUE(tm.transactions().isEmpty());
        EXPECT_EQ(im()->recordCount(), 0);
        const QVariantMap r = next({{"ID", id}, {"EXITCODE", c.exitCode}, {"USER_ROLLBACK", c.rollback}, {"LAUNCHPATH", "/opt/c"}});
        EXPECT_EQ(assetState(id), c.expected);
        EXPECT_EQ(manager->findAsset(id)->value("launchPath").toString(), "/opt/c");
        EXPECT_EQ(r, (QVariantMap{{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}}));
    }
}

// Queued again after the cancel, the asset's new install is its own: the
// cancelled run's result neither settles nor ends it, and it is handed out
// next.
TEST_F(InstallManagerTest, TheCancelledRunsResultLeavesTheAssetsNewInstallAlone) {
    putPackage("A", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A"});
    ASSERT_EQ(next().value("ID").toString(), "A");
    installAll({"A"}, "cancel");
    ASSERT_TRUE(tm.transactions().isEmpty());
    installAll({"A"});
    ASSERT_EQ(tm.transactions().size(), 1);
    EXPECT_EQ(assetState("A"), 9);
    const QVariantMap r = next({{"ID", "A"}, {"EXITCODE", 1603}});
    EXPECT_EQ(r.value("ID").toString(), "A");
    EXPECT_EQ(assetState("A"), 10);
    ASSERT_EQ(tm.transactions().size(), 1);
    EXPECT_EQ(tm.transactions().first()->state(), Transaction::Installing);
    // The new install's own result settles it.
    next({{"ID", "A"}, {"EXITCODE", 0}});
    EXPECT_EQ(assetState("A"), 14);
    EXPECT_TRUE(tm.transactions().isEmpty());
}

// A program that never asked for work did not run (missing, refused by its
// checks or by another program of the account): its client's installs fail,
// they do not read as cancelled.
TEST_F(InstallManagerTest, AProgramThatNeverAskedForWorkFailsItsClientsInstalls) {
    putPackage("A", 7);
    putPackage("B", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A", "B"});
    im()->launchFinished(2);
    EXPECT_EQ(assetState("A"), 13);
    EXPECT_EQ(assetState("B"), 13);
    EXPECT_EQ(im()->recordCount(), 0);
    EXPECT_TRUE(tm.transactions().isEmpty());
    // A program that asked and then ended cut its queue short: aborted.
    installAll({"A", "B"});
    ASSERT_EQ(next().value("ID").toString(), "A");
    next({{"ID", "A"}, {"EXITCODE", 0}});
    im()->launchFinished(1);
    EXPECT_EQ(assetState("A"), 14);
    EXPECT_EQ(assetState("B"), 12);
}

// An install whose result never came (the program or its proxy ended while
// it ran), or whose installer was killed, reads what the installer's store
// says: installed when a product of the store holds the package's very
// bytes (or the patch's), or records the package's SHA-256 beside a cached
// copy without its cabinets, else aborted or failed; a product installed
// earlier from the package's folder out of another package (the asset's
// earlier download) is not this install; a program's install, of which the
// store tells nothing, is aborted.
TEST_F(InstallManagerTest, AnInstallWithoutItsResultReadsWhatTheInstallersStoreSays) {
    struct Case {
        const char* name;
        int type;
        const char* file;
        bool inStore;
        bool installerKilled;  // else the program ends without a result
        int expected;
        bool fromItsFolder = false;  // the store's product came from the package's folder
        bool byDigest = false;       // the cached copy is another file; the record gives a SHA-256
    } cases[] = {
        {"package in the store, program ended", 7, "u.msi", true, false, 14},
        {"package not in the store, program ended", 7, "u.msi", false, false, 12},
        {"another package from its folder in the store, program ended", 7, "u.msi", false, false, 12, true},
        {"patch in the store, program ended", 7, "u.msp", true, false, 14},
        {"program, program ended", 7, "u.exe", true, false, 12},
        {"product registered, program ended", 1, "p.tar", true, false, 14},
        {"package in the store, installer killed", 7, "u.msi", true, true, 14},
        {"package not in the store, installer killed", 7, "u.msi", false, true, 13},
        {"package recorded by its digest, installer killed", 7, "u.msi", true, true, 14, false, true},
        {"another package's digest in the store, installer killed", 7, "u.msi", false, true, 13, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString("K%1").arg(n++);
        const QByteArray bytes = "the package of " + id.toUtf8();
        put({{"id", id}, {"type", c.type}, {"state", 0}, {"downloadedFile", packageFile(id + "/" + c.file, bytes)},
             {"files", QVariantList{QVariantMap{{"url", "http://127.0.0.1:1/" + QString(c.file)}}}}});
        const QString cached = TestEnv::root() + "/cache/" + id;
        TestEnv::writeFile(cached, c.inStore && !c.byDigest ? bytes : QByteArray("another package"));
        const QString key = QString(c.file).endsWith("msp") ? "Patch.{C0DE}" : "LocalPackage";
        QString source = c.fromItsFolder ? "InstallSource=" + QFileInfo(packageFile(id + "/" + c.file, bytes)).absolutePath() + "\n" : QString();
        if (c.byDigest)
            source += "PackageSha256=" +
                      QCryptographicHash::hash(c.inStore ? bytes : QByteArray("another package"), QCryptographicHash::Sha256).toHex() + "\n";
        TestEnv::writeFile(MsiProductStore::storeFile(), QString("[{P}]\n%1=%2\n%3").arg(key, cached, source).toUtf8());
        TestEnv::writeFile(installedJson(), c.inStore && c.type == 1 ? ("{\"products\":[{\"identifier\":\"{" + id + "}\"}]}").toUtf8()
                                                                     : QByteArray("{\"products\":[]}"));
        ASSERT_TRUE(manager->loadAssets());
        installAll({id});
        ASSERT_EQ(next().value("ID").toString(), id);
        if (c.installerKilled) {
            next({{"ID", id}, {"EXITCODE", "137"}, {"INSTALLER_SIGNAL", 9}});
        } else {
            im()->launchFinished(137);
        }
        EXPECT_EQ(assetState(id), c.expected);
        EXPECT_EQ(im()->recordCount(), 0);
        EXPECT_TRUE(tm.transactions().isEmpty());
    }
}

// Cancelled while the program ran it and queued again, the asset's new
// install is not the one the program held: when the program ends, the new
// one is aborted like any other left in the queue, and the cancelled run
// reads what the store says only while no new install stands for it.
TEST_F(InstallManagerTest, AProgramsEndAbortsANewInstallOfAnAssetWhoseHandedOutRunWasCancelled) {
    putPackage("A", 7);
    ASSERT_TRUE(manager->loadAssets());
    installAll({"A"});
    ASSERT_EQ(next().value("ID").toString(), "A");
    installAll({"A"}, "cancel");
    installAll({"A"});
    EXPECT_EQ(assetState("A"), 9);
    im()->launchFinished(137);
    EXPECT_EQ(assetState("A"), 12);
    EXPECT_EQ(im()->recordCount(), 0);
    EXPECT_TRUE(tm.transactions().isEmpty());
}
