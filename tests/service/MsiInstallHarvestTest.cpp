// The real service beside the real installer: an install and a removal by
// the installer layer end with its end-of-transaction event, on which the
// service's watcher harvests the installed products at once (the hourly
// harvest never comes within the test).
#include "ServiceRunner.h"

#include "TestEnv.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/tests/MsiInstallPackage.h"
#include "roots/KnownFolders.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// What the installed-product registry lists (its stand-in reads this file).
void writeInstalled(const QString& productCode, bool listed)
{
    const QString product = QStringLiteral(R"({"identifier":"MSI1","prodLineCode":"LM","release":"1","unitType":5,)"
                                           R"("productName":"Harvested Product","productCode":"%1"})")
                                .arg(productCode);
    TestEnv::writeFile(KnownFolders::commonAppData() + QStringLiteral("/Melverin/zel2/installed.json"),
                       (QStringLiteral("{\"products\":[") + (listed ? product : QString()) + QStringLiteral("],\"unitTypes\":{\"5\":\"Application\"}}")).toUtf8());
}

QVariant prodInfo(const QString& key)
{
    const QVariantMap find{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", "FIND"}, {"_COLLECTION", "_ProdInfo"}, {"_KEY", key}};
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(find)});
    if (replies.size() != 1) return QVariant();
    const QVariantMap reply = replies.first().toMap();
    if (reply.value("_ERROR").toString() != "SUCCESS") return QVariant();
    const QVariantList data = reply.value("_DATA").toList();
    return data.isEmpty() ? QVariant() : data.first().toMap().value("_DATA");
}

}  // namespace

TEST(MsiInstallHarvestTest, TheWatcherHarvestsWhatTheInstallerPutsOnAndTakesOff)
{
    const QString code = QStringLiteral("{AB000001-0000-4000-8000-000000000001}");
    QString error;
    const QString msi = MsiInstallPackage::build(TestEnv::root() + QStringLiteral("/harvest"),
                                                 MsiInstallPackage::Product{code, QStringLiteral("harvest"), QStringLiteral("Harvest Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    writeInstalled(code, false);
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    // The first harvest has run and found nothing.
    QThread::msleep(1500);
    writeInstalled(code, true);
    QThread::msleep(3000);
    EXPECT_FALSE(prodInfo("MSI1").isValid()) << "no harvest before the install";

    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_TRUE(eventually([] { return prodInfo("MSI1").isValid(); })) << "the install's event brings the product in";
    EXPECT_EQ(prodInfo("MSI1").toMap().value("_ProductName").toString(), "Harvested Product");

    writeInstalled(code, false);
    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
    EXPECT_TRUE(eventually([] { return !prodInfo("MSI1").isValid(); })) << "the removal's event takes it away";
    EXPECT_TRUE(service.stop(SIGTERM));
}
