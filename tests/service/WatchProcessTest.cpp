// The real service harvesting installed products: records written for the
// installed-product stand-ins become "_ProdInfo" documents in its store, and
// an installer event or a drop file brings changes in without waiting for
// the hourly harvest.
#include "ServiceRunner.h"

#include "TestEnv.h"
#include "eventlog/EventLog.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

void writeInstalled(const QStringList& registryIds) {
    QString products;
    for (const QString& id : registryIds)
        products += QString(R"(%1{"identifier":"%2","prodLineCode":"L%2","release":"1","unitType":5,"productName":"Name %2"})")
                        .arg(products.isEmpty() ? "" : ",", id);
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json",
                       ("{\"products\":[" + products + "],\"unitTypes\":{\"5\":\"Application\"}}").toUtf8());
}

// The "_ProdInfo" document under key, read by a plain local client; null
// when the store does not have it.
QVariant prodInfo(const QString& key) {
    const QVariantMap find{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", "FIND"}, {"_COLLECTION", "_ProdInfo"}, {"_KEY", key}};
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(find)});
    if (replies.size() != 1) return QVariant();
    const QVariantMap reply = replies.first().toMap();
    if (reply.value("_ERROR").toString() != "SUCCESS") return QVariant();
    const QVariantList data = reply.value("_DATA").toList();
    return data.isEmpty() ? QVariant() : data.first().toMap().value("_DATA");
}

void installerFinished() {
    ASSERT_TRUE(EventLog::append("Application", EventLog::Event{"MsiInstaller", 1042, 4, {"Product: test"}}));
}

}  // namespace

TEST(WatchProcessTest, HarvestsInstalledProductsAndFollowsEveryTrigger) {
    writeInstalled({"A1"});
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/Zel/packages.xml",
                       "<r><zelvalue><a id='P1'><b id='2015'><c id='X'><d id='B1'/></c></b></a></zelvalue></r>");
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));

    ASSERT_TRUE(eventually([] { return prodInfo("A1").isValid(); }));
    EXPECT_EQ(prodInfo("A1").toMap().value("_ProductName").toString(), "Name A1");
    EXPECT_EQ(prodInfo("P1&2015&X").toMap().value("_ZELValue").toString(), "P1&2015&X&B1");

    // A product added by an installer shows after its end-of-transaction event.
    writeInstalled({"A1", "A2"});
    installerFinished();
    EXPECT_TRUE(eventually([] { return prodInfo("A2").isValid(); }));

    // A drop file completes the package's record and is deleted.
    const QString drop = KnownFolders::commonAppData() + "/Melverin/SDS/Box/setup.ini";
    ASSERT_TRUE(TestEnv::writeFile(drop, "[p]\nZELValue=P1&2015&X&B1\nVersion=7.1\n"));
    EXPECT_TRUE(eventually([] { return prodInfo("P1&2015&X").toMap().value("_Version").toString() == "7.1"; }));
    EXPECT_TRUE(eventually([&] { return !QFile::exists(drop); }));

    // A removed product loses its record at the next event.
    writeInstalled({"A2"});
    installerFinished();
    EXPECT_TRUE(eventually([] { return !prodInfo("A1").isValid(); }));
    EXPECT_TRUE(prodInfo("A2").isValid());

    EXPECT_TRUE(service.stop(SIGTERM));
}
