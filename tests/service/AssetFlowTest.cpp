// Assets end to end: the real service asks the update-service stand-in for
// the feed once a client has accepted the privacy policy, keeps the catalogue's
// items as assets, lists them to the client's "ASSETREQUEST" with its
// filters, and drops an update when its product is uninstalled.
#include "ServiceRunner.h"

#include "PeerIdentity.h"
#include "TestEnv.h"
#include "eventlog/EventLog.h"
#include "roots/KnownFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

const char kCatalogue[] = R"({
  "mvUserId": "MV1",
  "entitlements": {"products": {"installed": {"products1": [{"zel": "LP&1&X&B", "prodLine": "LP", "prodVer": "1", "eid": "E1"}]}}},
  "updates": {"productUpdates": [{"relatedZel2s": ["A1"], "updates": [{"cuId": "U1", "targetZel2s": ["A1"]}]}]},
  "entities": {"consumableUnits": [
      {"id": "U1", "unitType": "update", "type": "hotfix", "state": "published"},
      {"id": "{P1}", "unitType": "prd", "prodLineCode": "LP", "prodVersion": "1", "state": "published"},
      {"id": "../bad", "unitType": "prd"},
      {"id": "E1", "unitType": "ext", "state": "published"}]}
})";

QString me() { return PeerIdentity::userIdOfUid(geteuid()); }

void writeInstalled(const QStringList& ids) {
    QString products;
    for (const QString& id : ids)
        products += QString(R"(%1{"identifier":"%2","prodLineCode":"L%2","release":"1","unitType":5,"productName":"Name %2"})")
                        .arg(products.isEmpty() ? "" : ",", id);
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json",
                       ("{\"products\":[" + products + "],\"unitTypes\":{\"5\":\"Application\"}}").toUtf8());
}

QVariantMap with(QVariantMap m, const QVariantMap& more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

QVariantMap assetRequest(const QVariantMap& data, const QString& user = me()) {
    return with(serviceRequest("ASSETREQUEST", "SKERROW", user), {{"_DATA", data}});
}

// The "eid" of every entitlement attached to asset id in a getassets reply.
QStringList entitlementsOf(const QVariant& reply, const QString& id) {
    QStringList eids;
    for (const QVariant& v : reply.toMap().value("AssetList").toList())
        if (v.toMap().value("id").toString() == id)
            for (const QVariant& e : v.toMap().value("entitlement").toList()) eids << e.toMap().value("eid").toString();
    return eids;
}

// id -> state of the assets a getassets with data lists (applications left out).
QMap<QString, int> listed(const QVariantMap& data) {
    QMap<QString, int> out;
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(assetRequest(data))});
    if (replies.size() != 1) return out;
    for (const QVariant& v : replies.first().toMap().value("AssetList").toList()) {
        const QVariantMap asset = v.toMap();
        if (asset.contains("type") && asset.value("type").toInt() != 11) out.insert(asset.value("id").toString(), asset.value("state").toInt());
    }
    return out;
}

}  // namespace

TEST(AssetFlowTest, TheCatalogueBecomesAssetsThatFollowTheInstalledProducts) {
    // The update-service stand-in, in a process of its own.
    const QString catalogue = TestEnv::root() + "/asset-catalogue";
    TestEnv::writeFile(catalogue + "/feed.json", kCatalogue);
    TestEnv::writeFile(catalogue + "/sam.json", kCatalogue);
    const QString portFile = TestEnv::root() + "/update-service.port";
    QProcess updateService;
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.kill();
            p.waitForFinished();
        }
    } stop{updateService};
    updateService.start(TestEnv::binDir() + "/quillary-update-service", {"--catalogue", catalogue, "--port-file", portFile});
    ASSERT_TRUE(updateService.waitForStarted());
    ASSERT_TRUE(eventually([&] { return !TestEnv::readFile(portFile).isEmpty(); }));
    const QString port = QString::fromUtf8(TestEnv::readFile(portFile));
    {
        QSettings settings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini", QSettings::IniFormat);
        settings.setValue("AppCastURL", "http://127.0.0.1:" + port + "/appcast/services/appcastService/sds/v5");
    }

    writeInstalled({"A1"});
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    const QVariantMap find{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", "FIND"}, {"_COLLECTION", "_ProdInfo"}, {"_KEY", "A1"}};
    ASSERT_TRUE(eventually([&] {
        const QVariantList r = runPlainClient("QuillaryServiceRequestManager", {sendStep(find)});
        return r.size() == 1 && !r.first().toMap().value("_DATA").toList().isEmpty();
    }));

    // Accepting the privacy policy schedules the client's feed check (after
    // the INI's delay, in milliseconds).
    const QString ini = TestEnv::root() + "/ini/skerrow-assets.ini";
    TestEnv::writeFile(ini, "[General]\nUpdateCheckDelay=500\n");
    const QVariantMap base = serviceRequest("", "SKERROW", me());
    const QVariantList setup = runPlainClient(
        "QuillaryServiceRequestManager",
        {sendStep(with(base, {{"_REQUEST", "REGISTER"}, {"_APPINIPATH", ini}, {"_MVUSERID", "MV1"}})),
         sendStep(with(base, {{"_REQUEST", "PRIVACYPOLICYACCEPTED"}, {"_PRIVACYPOLICYACCEPTED", 1}}))});
    ASSERT_EQ(setup.size(), 2);
    EXPECT_EQ(setup.at(0).toMap().value("Status").toString(), "SUCCESS");

    // U1 stays (its product A1 is installed), E1 targets no known product and
    // is dropped, "../bad" is never an asset, {P1} is kept without braces.
    ASSERT_TRUE(eventually([] { return listed({{"Action", "getassets"}}).contains("U1"); }))
        << ServiceRunner::readLog(ServiceRunner::serviceLog()).right(4000).toStdString();
    const QMap<QString, int> all = listed({{"Action", "getassets"}});
    EXPECT_EQ(all, (QMap<QString, int>{{"P1", 0}, {"U1", 0}}));
    EXPECT_EQ(listed({{"Action", "getassets"}, {"UnitType", QStringList{"prd"}}}).keys(), QStringList{"P1"});

    // The signed-in user's entitlement is attached for its own client only;
    // another account's client sees the same assets without it.
    const QVariantList mine = runPlainClient("QuillaryServiceRequestManager", {sendStep(assetRequest({{"Action", "getassets"}}))});
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(entitlementsOf(mine.first(), "P1"), QStringList{"E1"});
    if (geteuid() == 0) {
        ServiceRunner::openRootForOtherAccounts();
        const QStringList asOther{"--uid", "65534"};
        const QString other = PeerIdentity::userIdOfUid(65534);
        const QString otherIni = TestEnv::root() + "/ini/nobody-assets.ini";
        TestEnv::writeFile(otherIni, "[General]\n");
        ASSERT_EQ(chown(otherIni.toLocal8Bit().constData(), 65534, 65534), 0);
        const QVariantList theirs = runPlainClient(
            "QuillaryServiceRequestManager",
            {sendStep(with(serviceRequest("REGISTER", "SKERROW", other), {{"_APPINIPATH", otherIni}, {"_MVUSERID", "MV2"}})),
             sendStep(assetRequest({{"Action", "getassets"}}, other)), sendStep(assetRequest({{"Action", "getassets"}}))},
            asOther);
        ASSERT_EQ(theirs.size(), 3);
        EXPECT_EQ(theirs.at(0).toMap().value("Status").toString(), "SUCCESS");
        EXPECT_TRUE(entitlementsOf(theirs.at(1), "P1").isEmpty());
        EXPECT_EQ(theirs.at(1).toMap().value("AssetList").toList().size(),
                  mine.first().toMap().value("AssetList").toList().size());
        EXPECT_EQ(theirs.at(2).toMap().value("ErrorCode").toInt(), 7);  // not its user to ask for
    }

    // Marking as visited moves the state, and the filter follows it.
    runPlainClient("QuillaryServiceRequestManager",
                   {sendStep(assetRequest({{"Action", "markassetasvisited"}, {"IDList", QStringList{"P1"}}}))});
    EXPECT_EQ(listed({{"Action", "getassets"}, {"State", 1}}).keys(), QStringList{"P1"});

    // Uninstalling A1 takes its update away.
    writeInstalled({});
    ASSERT_TRUE(EventLog::append("Application", EventLog::Event{"MsiInstaller", 1042, 4, {"Product: test"}}));
    EXPECT_TRUE(eventually([] { return !listed({{"Action", "getassets"}}).contains("U1"); }));
    EXPECT_TRUE(listed({{"Action", "getassets"}}).contains("P1"));

    EXPECT_TRUE(service.stop(SIGTERM));
}
