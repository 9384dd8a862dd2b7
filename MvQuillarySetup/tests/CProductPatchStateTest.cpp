#include "MessageSink.h"
#include "manager/CSetupManager.h"
#include "ProductTestSupport.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <type_traits>

namespace {

// The setup manager answers the products' question with its own search of
// the deployment folder: its function has the interface's signature.
static_assert(std::is_same_v<decltype(&CSetupManager::HasNoDeploymentForPlatform), bool (CSetupManager::*)(int)>);

struct DeploymentSetupManager : TestSetupManager {
    bool noDeployment = true;
    std::vector<int> asked;
    bool HasNoDeploymentForPlatform(int platform) override
    {
        asked.push_back(platform);
        return noDeployment;
    }
};

struct PatchStateCase {
    const char* name;
    int state;              // the product's own package state
    bool deployment;        // the deployment folder has an INI for the platform
    const wchar_t* image;   // MLVN_PATCH_STATE of the image's package; null: no such package, "": no property
    int expected;
};

}  // namespace

// A product whose package has no patch state of its own (0 or 1) takes the
// one its copy in the deployment image records, when the deployment folder
// has a deployment INI for the setup's deployment platform; a value longer
// than one character is no answer.
TEST(CProductPatchStateTest, TheDeploymentImagesPackageGivesTheStateOfAnUnpatchedPackage)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString folder = TestEnv::root() + QLatin1String("/patch-state");
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                   "[SETUP]\r\nUI_SEQUENCE=APP\r\n[APP]\r\nPRODUCT_NAME=App\r\nEXE_PATH=main\\main.msi\r\n"));
    const std::vector<PatchStateCase> cases = {
        {"merged in the image", 0, true, L"5", 5},
        {"locked in the image, the package's state 1", 1, true, L"3", 3},
        {"a state of its own is kept", 3, true, L"5", 3},
        {"no deployment for the platform", 0, false, L"5", 0},
        {"no package in the image", 0, true, nullptr, 0},
        {"no state in the image's package", 0, true, L"", 0},
        {"a value longer than one character", 0, true, L"53", 0},
    };
    int n = 0;
    for (const PatchStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSink sink;
        const QString image = folder + QStringLiteral("/image%1").arg(n++);
        if (c.image) {
            QDir().mkpath(image + QLatin1String("/main"));
            const QString copy = image + QLatin1String("/main/main.msi");
            ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), copy));
            QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (*c.image) {
                MsiHandle db = 0;
                ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db), 0u);
                ASSERT_TRUE(SetDatabaseProperty(db, L"MLVN_PATCH_STATE", c.image));
                ASSERT_EQ(MsiDatabase::commit(db), 0u);
                MsiRecord::closeHandle(db);
            }
        }
        BoundReader reader(folder);
        ASSERT_TRUE(reader.ok());
        DeploymentSetupManager manager;
        manager.noDeployment = !c.deployment;
        manager.imageFolder = ws(image + QLatin1Char('/'));
        CProduct p(L"APP", &manager, reader.reader());
        p.m_packagePath = L"main\\main.msi";
        p.m_msiPatchState = Setup::tagPATCHSTATE(c.state);
        EXPECT_EQ(int(p.GetMsiPatchState()), c.expected);
        if (c.state == 0 || c.state == 1) EXPECT_EQ(manager.asked, std::vector<int>{5});
        else EXPECT_TRUE(manager.asked.empty());
    }
}
