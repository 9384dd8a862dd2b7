// The service's writer of the chained-updates file and the setup engine's
// reader, run against the same file.
#include "ChainUpdatesFile.h"
#include "product/CProduct.h"
#include "product/ISetupManager.h"
#include "updates/ChainUpdatesReader.h"

#include "TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

struct Manager : ISetupManager {
    std::wstring setup, logs, downloads;
    std::wstring GetSetupPath() const override { return setup; }
    std::wstring GetLogFolder() const override { return logs; }
    std::wstring GetDownloadFolder() const override { return downloads; }
};

// The product-updates reply the service gets for a product: its updates in
// install order with their consumable-unit data.
const char kReply[] = R"({"{PRODUCT-1}":{"ids":["{U-A}","{U-B}","{U-C}"],"cuData":{
  "{U-A}":{"id":"{U-A}","displayName":"Erste Änderung","prodLineCode":"L1","prodVersion":"2015","prodMasterId":"M7",
           "conditions":{"member":"release","op":">=","value":"2015"},"zels":["L1&2015&M7"],
           "files":[{"url":"http://127.0.0.1/u/a/fix.msp","size":4096,"commandLine":"","errorCode":0}]},
  "{U-B}":{"id":"{U-B}","displayName":"Second","dependency":["U-A"],
           "files":[{"url":"http://127.0.0.1/u/b/setup.exe","commandLine":"/quiet"}]},
  "{U-C}":{"id":"{..}","files":[{"url":"http://127.0.0.1/u/c/x.exe"}]}},"x":1},
  "{OTHER}":{"ids":["{O}"],"cuData":{"{O}":{"id":"{O}"}}}})";

TEST(ChainUpdatesRoundTripTest, TheEngineReadsTheFileTheServiceWrites)
{
    const QString setup = TestEnv::root() + QLatin1String("/media/product");
    QDir().mkpath(setup);
    const QString package = setup + QLatin1String("/setup.exe");
    ASSERT_TRUE(TestEnv::writeFile(package, "MZ"));
    ASSERT_TRUE(ChainUpdatesFile::save(QString::fromUtf8(kReply), QStringLiteral("PRODUCT-1"), package));
    const std::wstring file = ChainUpdatesFile::pathFor(package).toStdWString();
    ASSERT_EQ(ChainUpdatesReader::CheckFile(file), ChainUpdatesReader::Ok);
    EXPECT_EQ(ChainUpdatesReader::ReadSequence(file), (std::vector<std::wstring>{L"U-A", L"U-B", L"U-C"}));
    UpdateRecord a;
    ASSERT_EQ(ChainUpdatesReader::Read(file, L"U-A", a), ChainUpdatesReader::Ok);
    EXPECT_EQ(a.id, L"{U-A}");
    EXPECT_EQ(a.displayName, L"Erste Änderung");
    EXPECT_EQ(a.identity, L"L1&2015&M7");
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.errorCode, L"0");
    UpdateRecord other;
    EXPECT_EQ(ChainUpdatesReader::Read(file, L"O", other), ChainUpdatesReader::NoEntry) << "another product's updates";

    Manager manager;
    manager.setup = setup.toStdWString() + L"/";
    manager.logs = (TestEnv::root() + QLatin1String("/logs/setup")).toStdWString();
    manager.downloads = (TestEnv::root() + QLatin1String("/dl")).toStdWString();
    std::vector<CProduct*> updates;
    ASSERT_TRUE(CProduct::CreateUpdateProducts(&manager, updates));
    ASSERT_EQ(updates.size(), 2u) << "the update whose id is \"..\" is left out";
    EXPECT_EQ(updates[0]->GetName(), L"U-A");
    EXPECT_TRUE(updates[0]->IsMsp());
    EXPECT_EQ(updates[0]->m_conditions, L"{\"member\":\"release\",\"op\":\">=\",\"value\":\"2015\"}");
    EXPECT_EQ(updates[0]->GetUpdateTargets(), (std::vector<std::wstring>{L"L1&2015&M7"}));
    EXPECT_EQ(updates[0]->m_packagePath, manager.downloads + L"/U-A/fix.msp");
    EXPECT_EQ(updates[1]->GetExeParams(), L"/quiet");
    EXPECT_EQ(updates[1]->m_requesters.count(updates[0]), 1u);
    for (CProduct* p : updates) delete p;
}

}  // namespace
