// Installs of two accounts end to end: the real service, the update-service
// stand-in, the real per-user proxy and the install program's stand-in, with
// a client of "nobody" (its requests sent from a process of that account)
// beside a client of root. An install program started for nobody's client
// that still runs when root's install is queued is never handed root's
// install, and its end (exit 0) never settles root's asset: root's install
// waits for a program started for root's own client.
#include "ServiceRunner.h"

#include "LaunchAsUserSupport.h"
#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace LaunchAsUserSupport;

namespace {

QVariantMap with(QVariantMap m, const QVariantMap& more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

QByteArray packageBytes(int size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A running install program: its account and the client it was started for.
struct RunningProgram {
    uid_t uid = 0;
    QString clientId;
};

// The install programs started from path that run now, read from /proc
// (programs of other tests, started from other roots, are not counted).
QList<RunningProgram> runningPrograms(const QString& path) {
    QList<RunningProgram> out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        const QList<QByteArray> argv = TestEnv::readFile("/proc/" + pid + "/cmdline").split('\0');
        if (argv.size() < 2 || argv.at(0) != QFile::encodeName(path)) continue;
        struct stat info {};
        if (::stat(QFile::encodeName("/proc/" + pid).constData(), &info) != 0) continue;
        out << RunningProgram{info.st_uid, QString::fromUtf8(argv.at(1))};
    }
    return out;
}

class CrossAccountFlow {
public:
    CrossAccountFlow() {
        openRoot();
        trustDevCertificate();
        // Both accounts are logged on, each in a desktop session of its own.
        const QString sessions = TestEnv::root() + "/sessions.json";
        TestEnv::writeFile(sessions, R"({"sessions": [
            {"id": "c1", "user": "nobody", "class": "user", "type": "x11", "seat": "seat0", "state": "active"},
            {"id": "c2", "user": "root", "class": "user", "type": "x11", "seat": "seat1", "state": "active"}]})");
        setenv(SessionTable::kSessionsFileVariable, QFile::encodeName(sessions).constData(), 1);
        folder = sharedFolder("opt/quillary");
        ok = copyProgram("MvQuillarySvc", folder + "/MvQuillarySvc") &&
             copyProgram("MvQuillarySvcProxy", folder + "/MvQuillarySvcProxy") &&
             signAsVendor(folder + "/MvQuillarySvcProxy") &&
             copyProgram("quillary-install-standin", folder + "/MvQuillaryInstSvc") && signAsVendor(folder + "/MvQuillaryInstSvc");
        installer = folder + "/MvQuillaryInstSvc";
        // What each program is handed goes to one file both accounts may append to.
        TestEnv::writeFile(installer + ".installs", "");
        ::chmod(QFile::encodeName(installer + ".installs").constData(), 0666);
        catalogue = sharedFolder("catalogue");
        QDir().mkpath(catalogue + "/packages");
        const QString portFile = TestEnv::root() + "/update-service.port";
        standIn.start(TestEnv::binDir() + "/quillary-update-service", {"--catalogue", catalogue, "--port-file", portFile});
        ok = ok && standIn.waitForStarted() && eventually([&] { return !TestEnv::readFile(portFile).isEmpty(); });
        port = QString::fromUtf8(TestEnv::readFile(portFile));
        {
            QSettings settings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini", QSettings::IniFormat);
            settings.setValue("AppCastURL", "http://127.0.0.1:" + port + "/appcast/services/appcastService/sds/v5");
        }
        // nobody's downloads go to a folder of nobody's; root's to a folder
        // only root may enter, so only a program running as root can read
        // root's package.
        nobodyDownloads = TestEnv::root() + "/downloads-nobody";
        QDir().mkpath(nobodyDownloads);
        ::chown(QFile::encodeName(nobodyDownloads).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid());
        rootDownloads = TestEnv::root() + "/downloads-root";
        QDir().mkpath(rootDownloads);
        ::chmod(QFile::encodeName(rootDownloads).constData(), 0700);
        nobodyIni = writeIni("nobody.ini", nobodyDownloads, TestEnv::nobodyUid());
        rootIni = writeIni("root.ini", rootDownloads, 0);
    }
    ~CrossAccountFlow() {
        QFile::remove(hold());
        service.reset();
        standIn.kill();
        standIn.waitForFinished();
    }

    QString writeIni(const QString& name, const QString& downloads, uid_t owner) {
        const QString ini = sharedFolder("ini") + "/" + name;
        TestEnv::writeFile(ini, ("[General]\nUpdateCheckDelay=500\n[DownloadManager]\nLocation=" + downloads + "\n").toUtf8());
        ::chown(QFile::encodeName(ini).constData(), owner, static_cast<gid_t>(-1));
        return ini;
    }
    void addPackages(const QList<QPair<QString, QByteArray>>& packages) {
        QString items;
        QString entitled;
        for (const auto& [id, bytes] : packages) {
            const QString name = id.toLower() + ".bin";
            TestEnv::writeFile(catalogue + "/packages/" + name, bytes);
            entitled += QString(R"(%1{"zel":"L%2&1&X&B","prodLine":"L%2","prodVer":"1","eid":"E%2"})")
                            .arg(entitled.isEmpty() ? "" : ",", id);
            items += QString(R"(%1{"id":"%2","unitType":"prd","prodLineCode":"L%2","prodVersion":"1","state":"published",
                "displayName":"Package %2","files":[{"url":"%3","size":%4}]})")
                         .arg(items.isEmpty() ? "" : ",", id, "http://127.0.0.1:" + port + "/packages/" + name)
                         .arg(bytes.size());
        }
        const QByteArray feed = ("{\"mvUserId\":\"MV1\",\"updates\":{\"productUpdates\":[]},"
                                 "\"entitlements\":{\"products\":{\"installed\":{\"products1\":[" + entitled + "]}}},"
                                 "\"entities\":{\"consumableUnits\":[" + items + "]}}").toUtf8();
        TestEnv::writeFile(catalogue + "/feed.json", feed);
        TestEnv::writeFile(catalogue + "/sam.json", feed);
    }

    bool startService() {
        service = std::make_unique<ServiceRunner>(folder + "/MvQuillarySvc");
        return service->start({});
    }
    // A request of nobody's client, sent from a process of nobody.
    QVariantMap asNobody(const QVariantMap& message) {
        const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(message)},
                                                    {"--uid", QString::number(TestEnv::nobodyUid())});
        return replies.value(0).toMap();
    }
    // A request of root's client, sent from this process (root).
    QVariantMap asRoot(const QVariantMap& message) {
        return runPlainClient("QuillaryServiceRequestManager", {sendStep(message)}).value(0).toMap();
    }
    QVariantMap nobodyRequest(const QString& name, const QVariantMap& data = {}) {
        return asNobody(with(serviceRequest(name, "NOBODYAPP", keyOf("nobody")), {{"_DATA", data}}));
    }
    QVariantMap rootRequest(const QString& name, const QVariantMap& data = {}) {
        return asRoot(with(serviceRequest(name, "ROOTAPP", keyOf("root")), {{"_DATA", data}}));
    }
    QString rootClient() const { return "ROOTAPP:" + keyOf("root"); }
    QString nobodyClient() const { return "NOBODYAPP:" + keyOf("nobody"); }
    bool registerClients() {
        const QVariantMap consent{{"_PRIVACYPOLICYACCEPTED", 1}, {"_MVUSERID", "MV1"}};
        const QVariantMap n = asNobody(with(serviceRequest("REGISTER", "NOBODYAPP", keyOf("nobody")),
                                            with(consent, {{"_APPINIPATH", nobodyIni}})));
        const QVariantMap r = asRoot(with(serviceRequest("REGISTER", "ROOTAPP", keyOf("root")),
                                          with(consent, {{"_APPINIPATH", rootIni}})));
        return n.value("Status").toString() == "SUCCESS" && r.value("Status").toString() == "SUCCESS";
    }
    QString state() { return rootRequest("MVQUILLARYSVCSTATE").value("State").toString(); }
    static QMap<QString, int> statesIn(const QVariantMap& reply) {
        QMap<QString, int> out;
        for (const QVariant& v : reply.value("AssetList").toList())
            out.insert(v.toMap().value("id").toString(), v.toMap().value("state").toInt());
        return out;
    }
    QMap<QString, int> rootAssets() { return statesIn(rootRequest("ASSETREQUEST", {{"Action", "getassets"}})); }
    QMap<QString, int> nobodyAssets() { return statesIn(nobodyRequest("ASSETREQUEST", {{"Action", "getassets"}})); }
    // The installs handed to an install program with id, in order.
    QList<QVariantMap> handed(const QString& id) const {
        QList<QVariantMap> out;
        for (const QByteArray& line : TestEnv::readFile(installer + ".installs").split('\n')) {
            QVariantMap m;
            if (!line.isEmpty() && MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(line), m) &&
                m.value("ID").toString() == id)
                out << m;
        }
        return out;
    }
    QList<RunningProgram> programs() const { return runningPrograms(installer); }
    bool programRunsFor(const QString& clientId) const {
        for (const RunningProgram& p : programs())
            if (p.clientId == clientId) return true;
        return false;
    }
    // While this exists, an install program waits before it reports a result.
    QString hold() const { return installer + ".hold"; }
    // A hold that only a program of root sees: a link into a folder no other
    // account may enter.
    void holdRootOnly() {
        const QString hidden = TestEnv::root() + "/root-only";
        QDir().mkpath(hidden);
        ::chmod(QFile::encodeName(hidden).constData(), 0700);
        TestEnv::writeFile(hidden + "/hold", "");
        const QString link = hold() + ".new";
        QFile::remove(link);
        ASSERT_EQ(::symlink(QFile::encodeName(hidden + "/hold").constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(hold()).constData()), 0);
    }
    QString log() const { return ServiceRunner::readLog(ServiceRunner::serviceLog()).right(6000); }

    bool ok = false;
    QString folder, installer, catalogue, port, nobodyDownloads, rootDownloads, nobodyIni, rootIni;
    QProcess standIn;
    std::unique_ptr<ServiceRunner> service;
};

}  // namespace

TEST(CrossAccountInstallFlowTest, RootsInstallGoesOnlyToAProgramStartedForRootNeverToNobodysRunningProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client and an install program of another account";
    CrossAccountFlow flow;
    ASSERT_TRUE(flow.ok);
    const QByteArray nobodysPackage = packageBytes(64 * 1024, 21);
    const QByteArray rootsPackage = packageBytes(96 * 1024, 22);
    flow.addPackages({{"N1", nobodysPackage}, {"R1", rootsPackage}});
    ASSERT_TRUE(flow.startService());
    ASSERT_TRUE(flow.registerClients()) << flow.log().toStdString();
    ASSERT_TRUE(eventually([&] { return flow.rootAssets().contains("R1"); })) << flow.log().toStdString();

    // nobody's install is handed to the program started for nobody's client,
    // which keeps running (it holds before it reports).
    ASSERT_TRUE(TestEnv::writeFile(flow.hold(), ""));
    QVariantMap r = flow.nobodyRequest("INSTALL", {{"Action", "install"}, {"IDList", QStringList{"N1"}}});
    ASSERT_EQ(r.value("Status").toString(), "SUCCESS") << r.value("ErrorString").toString().toStdString();
    ASSERT_TRUE(eventually([&] { return !flow.handed("N1").isEmpty(); }, 90000)) << flow.log().toStdString();
    EXPECT_EQ(flow.handed("N1").first().value("sha256").toString(), sha256(nobodysPackage));
    ASSERT_TRUE(flow.programRunsFor(flow.nobodyClient()));

    // Root ends nobody's work; nobody's program still runs.
    r = flow.rootRequest("INSTALL", {{"Action", "cancel"}, {"IDList", QStringList{"N1"}}});
    ASSERT_EQ(r.value("Status").toString(), "SUCCESS") << r.value("ErrorString").toString().toStdString();
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; })) << flow.log().toStdString();
    ASSERT_TRUE(flow.programRunsFor(flow.nobodyClient()));

    // Root's install is downloaded and queued while nobody's program runs;
    // it is not handed to that program.
    r = flow.rootRequest("INSTALL", {{"Action", "install"}, {"IDList", QStringList{"R1"}}});
    ASSERT_EQ(r.value("Status").toString(), "SUCCESS") << r.value("ErrorString").toString().toStdString();
    ASSERT_TRUE(eventually([&] { return flow.rootAssets().value("R1") == 9; }, 60000))
        << flow.rootAssets().value("R1") << flow.log().toStdString();
    EXPECT_TRUE(flow.programRunsFor(flow.nobodyClient()));
    EXPECT_FALSE(flow.programRunsFor(flow.rootClient()));
    EXPECT_TRUE(flow.handed("R1").isEmpty());

    // nobody's program goes on (it sees no hold any more) and ends with 0;
    // a program of root would still hold.
    flow.holdRootOnly();
    ASSERT_TRUE(eventually([&] { return !flow.programRunsFor(flow.nobodyClient()); }, 60000)) << flow.log().toStdString();
    // Root's install goes to a program started for root's client, as root:
    // only such a program can read root's package.
    ASSERT_TRUE(eventually([&] { return !flow.handed("R1").isEmpty(); }, 60000)) << flow.log().toStdString();
    ASSERT_EQ(flow.handed("R1").size(), 1);
    EXPECT_EQ(flow.handed("R1").first().value("sha256").toString().toStdString(), sha256(rootsPackage).toStdString());
    EXPECT_EQ(flow.handed("R1").first().value("INSTALLFILE").toString().toStdString(),
              (flow.rootDownloads + "/R1/r1.bin").toStdString());
    // nobody's end settled nothing of root's: the install is still running.
    EXPECT_EQ(flow.rootAssets().value("R1"), 10);
    const QList<RunningProgram> running = flow.programs();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().uid, 0u);
    EXPECT_EQ(running.first().clientId.toStdString(), flow.rootClient().toStdString());

    // Root's own program reports, with the product now among the installed
    // ones: root's asset is installed.
    ASSERT_TRUE(TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json",
                                   R"({"products": [{"identifier": "{R1}", "productName": "Package R1",
                                       "packageZel": "LR1&1&X&B", "prodLineCode": "LR1", "unitType": 5}],
                                       "packages": ["LR1&1&X&B"], "unitTypes": {"5": "Application"}})"));
    QFile::remove(flow.hold());
    ASSERT_TRUE(eventually([&] { return flow.rootAssets().value("R1") == 14; }, 60000))
        << flow.rootAssets().value("R1") << flow.log().toStdString();
    ASSERT_TRUE(eventually([&] { return flow.state() == "Idle"; }, 60000));
    EXPECT_EQ(flow.handed("R1").size(), 1);
    // nobody's cancelled install stays unsettled by its program's late report.
    EXPECT_TRUE(flow.nobodyAssets().contains("N1"));
    EXPECT_NE(flow.nobodyAssets().value("N1"), 14);
    EXPECT_TRUE(flow.service->stop(SIGTERM));
}
