// Transactions end to end: the real service, the update-service stand-in
// serving the package, the real per-user proxy and an install program
// stand-in in processes of their own. A client's "INSTALL" downloads the
// package, survives a SIGKILL of the service (restarted, the download resumes
// with a range), and the install is handed to the install program over
// "INSTALLNEXT"; bad packages and a full disk give the client clear error
// codes and leave nothing behind.
#include "ServiceRunner.h"

#include "LaunchAsUserSupport.h"
#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace LaunchAsUserSupport;

namespace {

QByteArray packageBytes(int size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QVariantMap with(QVariantMap m, const QVariantMap& more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

// The count at the end of a partial download file; -1 when there is none.
qint64 partialCount(const QString& path) {
    const QByteArray bytes = TestEnv::readFile(path);
    if (bytes.size() < 8) return -1;
    qint64 count = -1;
    QDataStream(bytes.right(8)) >> count;
    return count;
}

struct Package {
    QString id;
    QString name;
    QByteArray bytes;
    qint64 feedSize;  // the size the feed announces
};

// The programs, the stand-in and one client (of the account a launch runs as).
class TransactionFlow {
public:
    TransactionFlow() {
        openRoot();
        trustDevCertificate();
        writeSessions(launchUser());
        folder = sharedFolder("opt/quillary");
        ok = copyProgram("MvQuillarySvc", folder + "/MvQuillarySvc") &&
             copyProgram("MvQuillarySvcProxy", folder + "/MvQuillarySvcProxy") &&
             signAsVendor(folder + "/MvQuillarySvcProxy") &&
             copyProgram("quillary-install-standin", folder + "/MvQuillaryInstSvc") && signAsVendor(folder + "/MvQuillaryInstSvc");
        installer = folder + "/MvQuillaryInstSvc";
        QFile::remove(installer + ".installs");
        catalogue = sharedFolder("catalogue");
        // The client's download folder: one the client's account may write
        // (the service makes and writes nothing where the client could not).
        downloads = TestEnv::root() + "/downloads";
        QDir().mkpath(downloads);
        ::chown(QFile::encodeName(downloads).constData(), launchUid(), static_cast<gid_t>(-1));
        QDir().mkpath(catalogue + "/packages");
        QFile::remove(catalogue + "/received.jsonl");
        const QString portFile = TestEnv::root() + "/update-service.port";
        QFile::remove(portFile);
        standIn.start(TestEnv::binDir() + "/quillary-update-service", {"--catalogue", catalogue, "--port-file", portFile});
        ok = ok && standIn.waitForStarted() &&
             eventually([&] { return !TestEnv::readFile(portFile).isEmpty(); });
        port = QString::fromUtf8(TestEnv::readFile(portFile));
        {
            QSettings settings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini", QSettings::IniFormat);
            settings.setValue("AppCastURL", "http://127.0.0.1:" + port + "/appcast/services/appcastService/sds/v5");
        }
        ini = sharedFolder("ini") + "/skerrow.ini";
        TestEnv::writeFile(ini, ("[General]\nUpdateCheckDelay=500\n[DownloadManager]\nLocation=" + downloads + "\n").toUtf8());
        ::chown(QFile::encodeName(ini).constData(), launchUid(), static_cast<gid_t>(-1));
    }
    ~TransactionFlow() {
        stopListening();
        service.reset();
        standIn.kill();
        standIn.waitForFinished();
    }

    QString url(const QString& name) const { return "http://127.0.0.1:" + port + "/packages/" + name; }
    void addPackages(const QList<Package>& packages) {
        QString items;
        QString entitled;
        for (const Package& p : packages) {
            entitled += QString(R"(%1{"zel":"L%2&1&X&B","prodLine":"L%2","prodVer":"1","eid":"E%2"})")
                            .arg(entitled.isEmpty() ? "" : ",", p.id);
            TestEnv::writeFile(catalogue + "/packages/" + p.name, p.bytes);
            items += QString(R"(%1{"id":"%2","unitType":"prd","prodLineCode":"L%2","prodVersion":"1","state":"published",
                "displayName":"Package %2","files":[{"url":"%3","size":%4}]})")
                         .arg(items.isEmpty() ? "" : ",", p.id, url(p.name))
                         .arg(p.feedSize);
        }
        const QByteArray feed = ("{\"mvUserId\":\"MV1\",\"updates\":{\"productUpdates\":[]},"
                                 "\"entitlements\":{\"products\":{\"installed\":{\"products1\":[" + entitled + "]}}},"
                                 "\"entities\":{\"consumableUnits\":[" + items + "]}}").toUtf8();
        TestEnv::writeFile(catalogue + "/feed.json", feed);
        TestEnv::writeFile(catalogue + "/sam.json", feed);
    }
    void behave(const QString& name, const QByteArray& json) {
        TestEnv::writeFile(catalogue + "/packages/" + name + ".behaviour", json);
    }

    bool startService() {
        service = std::make_unique<ServiceRunner>(folder + "/MvQuillarySvc");
        return service->start({});
    }
    QVariantMap send(const QVariantMap& message) {
        const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(message)});
        return replies.value(0).toMap();
    }
    QVariantMap request(const QString& name, const QVariantMap& data, const QString& app = "SKERROW") {
        return send(with(serviceRequest(name, app, userKey()), {{"_DATA", data}}));
    }
    bool registerClient(const QString& app = "SKERROW") {
        const QVariantMap r = send(with(serviceRequest("REGISTER", app, userKey()),
                                        {{"_APPINIPATH", ini}, {"_PRIVACYPOLICYACCEPTED", 1}, {"_MVUSERID", "MV1"}}));
        return r.value("Status").toString() == "SUCCESS";
    }
    QString state() { return send(serviceRequest("MVQUILLARYSVCSTATE", "SKERROW", userKey())).value("State").toString(); }
    QMap<QString, int> assets() {
        QMap<QString, int> out;
        for (const QVariant& v : request("ASSETREQUEST", {{"Action", "getassets"}}).value("AssetList").toList())
            out.insert(v.toMap().value("id").toString(), v.toMap().value("state").toInt());
        return out;
    }
    QVariantMap install(const QStringList& ids, const QString& action = "install", const QString& app = "SKERROW") {
        return request("INSTALL", {{"Action", action}, {"IDList", ids}}, app);
    }

    // Listens on the event server as the client, each notification a line of events.
    void listen() {
        stopListening();
        QFile::remove(stopFile());
        QFile::remove(events());
        listener = std::make_unique<QProcess>();
        listener->start(TestEnv::binDir() + "/quillary-event-listener", {"SKERROW", userKey(), events(), stopFile()});
        listener->waitForStarted();
        eventually([&] { return QFile::exists(events()); }, 60000);
    }
    void stopListening() {
        if (!listener) return;
        TestEnv::writeFile(stopFile(), "");
        if (!listener->waitForFinished(10000)) listener->kill();
        listener->waitForFinished();
        listener.reset();
    }
    QString events() const { return TestEnv::root() + "/events.jsonl"; }
    QString stopFile() const { return TestEnv::root() + "/events.stop"; }
    QList<QVariantMap> notifications(const QString& name) const {
        QList<QVariantMap> out;
        for (const QByteArray& line : TestEnv::readFile(events()).split('\n')) {
            QVariantMap m;
            if (!line.isEmpty() && MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(line), m) &&
                m.value("_NOTIFICATION").toString() == name)
                out << m;
        }
        return out;
    }
    // The installs the install program was handed, in order.
    QList<QVariantMap> handedInstalls() const {
        QList<QVariantMap> out;
        for (const QByteArray& line : TestEnv::readFile(installer + ".installs").split('\n')) {
            QVariantMap m;
            if (!line.isEmpty() && MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(line), m)) out << m;
        }
        return out;
    }
    QList<QJsonObject> packageRequests(const QString& name) const {
        QList<QJsonObject> out;
        for (const QByteArray& line : TestEnv::readFile(catalogue + "/received.jsonl").split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("path").toString() == "/packages/" + name) out << o;
        }
        return out;
    }
    QString log() const { return ServiceRunner::readLog(ServiceRunner::serviceLog()); }

    bool ok = false;
    QString folder, installer, catalogue, downloads, ini, port;
    QProcess standIn;
    std::unique_ptr<ServiceRunner> service;
    std::unique_ptr<QProcess> listener;
};

}  // namespace

TEST(TransactionFlowTest, AnInstallDownloadsSurvivesAKillResumesWithARangeAndIsHandedToTheInstallProgram) {
    TransactionFlow flow;
    ASSERT_TRUE(flow.ok);
    const QByteArray bytes = packageBytes(6 * 1024 * 1024, 7);
    flow.addPackages({{"P1", "pkg.bin", bytes, bytes.size()}});
    flow.behave("pkg.bin", R"({"rate": 262144})");
    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClient());
    ASSERT_TRUE(flow.registerClient("DEMO2"));
    ASSERT_TRUE(eventually([&] { return flow.assets().contains("P1"); })) << flow.log().right(3000).toStdString();
    flow.listen();

    EXPECT_EQ(flow.state(), "Idle");
    QVariantMap r = flow.install({"P1"});
    ASSERT_EQ(r.value("Status").toString(), "SUCCESS") << r.value("ErrorString").toString().toStdString();
    EXPECT_EQ(flow.state(), "Busy");
    // Another client is refused while the work runs, and its proxy settings
    // do not replace those the running work uses.
    r = flow.send(with(serviceRequest("INSTALL", "DEMO2", userKey()),
                       {{"_DATA", QVariantMap{{"Action", "install"}, {"IDList", QStringList{"P1"}}}},
                        {"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "evil.example"}, {"_PROXYPORT", 3128}}));
    EXPECT_EQ(r.value("ErrorCode").toInt(), 2);
    EXPECT_EQ(r.value("ErrorString").toString(), "Melverin Quillary is busy.");
    EXPECT_FALSE(TestEnv::readFile(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini")
                     .contains("evil.example"));

    const QString partial = flow.downloads + "/P1/pkg.bin.partial";
    ASSERT_TRUE(eventually([&] { return partialCount(partial) > 1024 * 1024; }, 60000));
    // Paused, the transfer stops and the service says so; resumed, it goes on.
    r = flow.install({"P1"}, "pause");
    EXPECT_EQ(r.value("Status").toString(), "SUCCESS");
    EXPECT_EQ(flow.state(), "Paused");
    const qint64 pausedAt = partialCount(partial);
    r = flow.install({"P1"}, "resume");
    EXPECT_EQ(flow.state(), "Busy");
    ASSERT_TRUE(eventually([&] { return partialCount(partial) > pausedAt + 512 * 1024; }, 60000));
    EXPECT_FALSE(flow.notifications("NEWTRANSACTION").isEmpty());
    EXPECT_TRUE(eventually([&] { return !flow.notifications("DOWNLOADPROGRESSCHANGE").isEmpty(); }));

    // Killed in the middle of the download.
    ::kill(flow.service->pid(), SIGKILL);
    flow.service->waitForExit(30000);
    flow.stopListening();
    const qint64 kept = partialCount(partial);
    ASSERT_GT(kept, 0) << "final file: " << QFile::exists(flow.downloads + "/P1/pkg.bin") << "\n"
                       << TestEnv::readFile(flow.events()).left(3000).constData() << flow.log().right(6000).toStdString();
    ASSERT_LT(kept, bytes.size());
    flow.behave("pkg.bin", R"({"rate": 4194304})");

    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClient());
    ASSERT_TRUE(eventually([&] { return flow.assets().contains("P1"); }));
    flow.listen();
    r = flow.install({"P1"});
    ASSERT_EQ(r.value("Status").toString(), "SUCCESS") << r.value("ErrorString").toString().toStdString();
    ASSERT_TRUE(eventually([&] { return !flow.handedInstalls().isEmpty(); }, 90000)) << flow.log().right(4000).toStdString();
    const QVariantMap handed = flow.handedInstalls().first();
    EXPECT_EQ(handed.value("ID").toString(), "P1");
    EXPECT_EQ(handed.value("INSTALLFILE").toString(), flow.downloads + "/P1/pkg.bin");
    EXPECT_EQ(handed.value("INSTALLTYPE").toString(), "Product");
    EXPECT_EQ(handed.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(QFile::exists(partial));
    // The restarted download asked for the rest only.
    const QList<QJsonObject> asked = flow.packageRequests("pkg.bin");
    ASSERT_GE(asked.size(), 2);
    const QString range = asked.last().value("headers").toObject().value("range").toString();
    EXPECT_TRUE(range.startsWith("bytes=")) << range.toStdString();
    EXPECT_GT(range.mid(6).chopped(1).toLongLong(), 0) << range.toStdString();

    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }, 60000)) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(eventually([&] { return flow.log().contains("ProxyLauncher::run: exitCode=0"); }));
    EXPECT_TRUE(eventually([&] {
        for (const QVariantMap& m : flow.notifications("TRANSACTIONSTATECHANGED"))
            if (m.value("State").toInt() == 12) return true;
        return false;
    }));
    EXPECT_TRUE(flow.service->stop(SIGTERM));
}

TEST(TransactionFlowTest, BadPackagesAndCancelGiveClearErrorsKeepNothingAndTheServiceGoesOn) {
    TransactionFlow flow;
    ASSERT_TRUE(flow.ok);
    const QByteArray bytes = packageBytes(256 * 1024, 3);
    flow.addPackages({{"SHORT", "short.bin", bytes, bytes.size()},
                      {"MORE", "more.bin", bytes, bytes.size() - 1000},
                      {"STALL", "stall.bin", bytes, bytes.size()},
                      {"CANCEL", "cancel.bin", bytes, bytes.size()}});
    flow.behave("short.bin", R"({"short": 100000, "ignoreRange": true})");
    flow.behave("more.bin", R"({"announce": 1000})");
    flow.behave("stall.bin", R"({"stallAfter": 1000})");
    flow.behave("cancel.bin", R"({"rate": 10000})");
    // A stalled body ends after the transfer time-out.
    {
        QSettings suite(KnownFolders::commonAppData() + "/Melverin/Quillary/suite.ini", QSettings::IniFormat);
        suite.setValue("Network/TransferTimeoutMs", 3000);
    }
    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClient());
    ASSERT_TRUE(eventually([&] { return flow.assets().contains("CANCEL"); })) << flow.log().right(3000).toStdString();
    flow.listen();

    for (const char* id : {"SHORT", "MORE", "STALL"}) {
        SCOPED_TRACE(id);
        const int before = flow.notifications("NETWORKERROR").size();
        ASSERT_EQ(flow.install({id}).value("Status").toString(), "SUCCESS");
        ASSERT_TRUE(eventually([&] { return flow.notifications("NETWORKERROR").size() > before; }, 60000))
            << TestEnv::readFile(flow.events()).right(2000).constData() << flow.log().right(5000).toStdString();
        const QVariantMap error = flow.notifications("NETWORKERROR").last();
        EXPECT_EQ(error.value("ID").toString(), id);
        EXPECT_GE(error.value("ErrorCode").toLongLong(), 0x70000005);
        EXPECT_LE(error.value("ErrorCode").toLongLong(), 0x70000012);
        ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }));
        const QString name = QString(id).toLower() + ".bin";
        EXPECT_FALSE(QFile::exists(flow.downloads + "/" + id + "/" + name));
        EXPECT_FALSE(QFile::exists(flow.downloads + "/" + id + "/" + name + ".partial"));
    }

    // Cancelled while it downloads: the partial file goes, the service is idle.
    ASSERT_EQ(flow.install({"CANCEL"}).value("Status").toString(), "SUCCESS");
    const QString partial = flow.downloads + "/CANCEL/cancel.bin.partial";
    ASSERT_TRUE(eventually([&] { return partialCount(partial) > 0; }));
    EXPECT_EQ(flow.install({"CANCEL"}, "cancel").value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }));
    EXPECT_TRUE(eventually([&] { return !QFile::exists(partial); }));
    EXPECT_TRUE(flow.handedInstalls().isEmpty());
    EXPECT_EQ(flow.assets().value("CANCEL"), 5);
    // Outside deployment mode "UNINSTALL" answers and changes nothing.
    EXPECT_EQ(flow.request("UNINSTALL", {{"IDList", QStringList{"CANCEL"}}}).value("Status").toString(), "SUCCESS");
    EXPECT_EQ(flow.assets().value("CANCEL"), 5);
    EXPECT_TRUE(flow.service->stop(SIGTERM));
}

TEST(TransactionFlowTest, AFullDiskIsRefusedOrFailsTheDownloadWithALocalErrorAndKeepsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system for the downloads";
    TransactionFlow flow;
    ASSERT_TRUE(flow.ok);
    QDir().mkpath(flow.downloads);
    const QByteArray options = "size=24m,mode=0755,uid=" + QByteArray::number(launchUid());
    if (::mount("tmpfs", QFile::encodeName(flow.downloads).constData(), "tmpfs", 0, options.constData()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{flow.downloads};
    const QByteArray big = packageBytes(12 * 1024 * 1024, 5);
    // BIG tells its true size, which with the reserve does not fit; LIAR
    // gives no size (a size it does not have is refused on the reply's
    // headers) and then fills the disk.
    flow.addPackages({{"BIG", "big.bin", big, big.size()}, {"LIAR", "liar.bin", big + big + big, 0}});
    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClient());
    ASSERT_TRUE(eventually([&] { return flow.assets().contains("LIAR"); })) << flow.log().right(3000).toStdString();
    flow.listen();

    ASSERT_EQ(flow.install({"BIG"}).value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(eventually([&] { return !flow.notifications("DOWNLOADERROR").isEmpty(); }));
    EXPECT_EQ(flow.notifications("DOWNLOADERROR").first().value("ErrorCode").toLongLong(), 0x70000001);
    EXPECT_EQ(flow.notifications("DOWNLOADERROR").first().value("ErrorString").toString(),
              "Create Download Failure, Disk Space is not enough");
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }));

    ASSERT_EQ(flow.install({"LIAR"}).value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(eventually([&] { return flow.notifications("DOWNLOADERROR").size() == 2; }, 60000))
        << flow.log().right(3000).toStdString();
    EXPECT_EQ(flow.notifications("DOWNLOADERROR").last().value("ErrorCode").toLongLong(), 0x70000002);
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }));
    EXPECT_FALSE(QFile::exists(flow.downloads + "/LIAR/liar.bin.partial"));
    EXPECT_FALSE(QFile::exists(flow.downloads + "/LIAR/liar.bin"));
    EXPECT_TRUE(flow.handedInstalls().isEmpty());
    EXPECT_TRUE(flow.service->stop(SIGTERM));
}

TEST(TransactionFlowTest, SharedStorageCopiesPackagesToAndFromTheShareThroughTheUsersProxy) {
    TransactionFlow flow;
    ASSERT_TRUE(flow.ok);
    const QString share = sharedFolder("share");
    TestEnv::writeFile(flow.ini, ("[General]\nUpdateCheckDelay=500\nUseSharedStorage=true\n[DownloadManager]\nLocation=" +
                                  flow.downloads + "\n[Shared]\nUNCLocation=" + share + "\n")
                                     .toUtf8());
    const QByteArray first = packageBytes(3 * 1024 * 1024, 11);
    const QByteArray second = packageBytes(2 * 1024 * 1024, 13);
    flow.addPackages({{"P1", "pkg.bin", first, first.size()}, {"P2", "pkg2.bin", second, second.size()}});
    // The second package is on the share only.
    QFile::remove(flow.catalogue + "/packages/pkg2.bin");
    ASSERT_TRUE(TestEnv::writeFile(share + "/P2/pkg2.bin", second));
    const auto sha = [](const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex()); };

    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClient());
    ASSERT_TRUE(eventually([&] { return flow.assets().contains("P1") && flow.assets().contains("P2"); }))
        << flow.log().right(3000).toStdString();

    // Not on the share: downloaded over HTTP, installed, then copied to the share by the user's proxy.
    ASSERT_EQ(flow.install({"P1"}).value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(eventually([&] { return flow.handedInstalls().size() == 1; }, 60000)) << flow.log().right(4000).toStdString();
    EXPECT_EQ(flow.handedInstalls().first().value("sha256").toString(), sha(first));
    ASSERT_TRUE(eventually([&] { return TestEnv::readFile(share + "/P1/pkg.bin") == first; }, 60000))
        << flow.log().right(4000).toStdString();
    EXPECT_FALSE(flow.packageRequests("pkg.bin").isEmpty());
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }, 60000));

    // On the share: copied from it by the user's proxy; the stand-in is never asked.
    ASSERT_EQ(flow.install({"P2"}).value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(eventually([&] { return flow.handedInstalls().size() == 2; }, 60000)) << flow.log().right(4000).toStdString();
    const QVariantMap handed = flow.handedInstalls().last();
    EXPECT_EQ(handed.value("INSTALLFILE").toString(), flow.downloads + "/P2/pkg2.bin");
    EXPECT_EQ(handed.value("sha256").toString(), sha(second));
    EXPECT_TRUE(flow.packageRequests("pkg2.bin").isEmpty());
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }, 60000));
    EXPECT_TRUE(flow.service->stop(SIGTERM));
}
