// The configuration transform of a language-pack product, made from its
// parent's configuration transform against its own package.
#include "InstallTestSupport.h"

#include "install/InstallResult.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiTransform.h"
#include "msi/tests/MsiInstallPackage.h"
#include "msidb/MsiDbUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class LangPackTransform : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_openBefore = MsiHandleTable::instance().openCount();
        m_work = TestEnv::root() + QLatin1String("/langpack-transform/") +
                 QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(m_work).removeRecursively();
        m_local = m_work + QLatin1String("/local");
        QDir().mkpath(m_local);
        manager.localPath = (m_local + QLatin1Char('/')).toStdWString();
        QString error;
        const MsiInstallPackage::Product product{QStringLiteral("{C0000008-0000-4000-8000-000000000001}"),
                                                 QStringLiteral("sierra"), QStringLiteral("Sierra Suite")};
        m_package = MsiInstallPackage::build(m_work + QLatin1String("/pkg"), product, &error);
        ASSERT_FALSE(m_package.isEmpty()) << error.toStdString();
        parent.m_name = L"MAIN";
        parent.m_hasOwnUi = true;
        parent.m_isMsi = true;
        pack.m_isLangPackProduct = true;
        pack.m_localPackage = true;
        pack.m_packagePath = m_package.toStdWString();
    }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }

    // The parent's configuration: a property of its own and a changed
    // registry value, as a transform against the package.
    QString parentTransform()
    {
        const QString changed = m_work + QLatin1String("/parent.msi");
        QFile::remove(changed);
        EXPECT_TRUE(QFile::copy(m_package, changed));
        QFile::setPermissions(changed, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        MsiHandle db = 0, ref = 0;
        EXPECT_EQ(MsiDatabase::open(changed, MsiDatabase::OpenMode::Transact, db), 0u);
        EXPECT_EQ(MsiDatabase::open(m_package, MsiDatabase::OpenMode::ReadOnly, ref), 0u);
        EXPECT_TRUE(SetDatabaseProperty(db, L"PARENT_SETTING", L"on"));
        EXPECT_EQ(MsiSql::run(db, QStringLiteral("UPDATE `Registry` SET `Value`='changed' WHERE `Name`='Version'"), {}), 0u);
        EXPECT_EQ(MsiDatabase::commit(db), 0u);
        const QString mst = m_work + QLatin1String("/parent.mst");
        QString error;
        EXPECT_EQ(MsiTransform::generate(db, ref, mst, &error), 0u) << error.toStdString();
        MsiRecord::closeHandle(db);
        MsiRecord::closeHandle(ref);
        return mst;
    }
    QStringList localFiles() const { return QDir(m_local).entryList(QDir::Files | QDir::Hidden); }

    InstallSetupManager manager;
    CProduct parent{&manager, nullptr};
    CProduct pack{&manager, &parent};
    QString m_work, m_local, m_package;
    int m_openBefore = 0;
};

TEST_F(LangPackTransform, KeepsTheParentsConfigurationButItsFilesAndRegistry)
{
    parent.m_configTransform = parentTransform().toStdWString();
    ASSERT_EQ(pack.CreateLangPackTransform(), 0u);
    const QString mst = QString::fromStdWString(pack.m_configTransform);
    ASSERT_FALSE(mst.isEmpty());
    EXPECT_TRUE(mst.startsWith(m_local + QLatin1String("/_langpack")));
    EXPECT_EQ(QFileInfo(mst).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // Only the transform and the placeholder holding its name stay.
    const QString base = QFileInfo(mst).completeBaseName();
    EXPECT_EQ(localFiles(), (QStringList{base, base + QLatin1String(".mst")}));

    // Applied to the package: the parent's property, the package's own
    // registry rows.
    const QString target = m_work + QLatin1String("/applied.msi");
    ASSERT_TRUE(QFile::copy(m_package, target));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(target, MsiDatabase::OpenMode::Transact, db), 0u);
    QString error;
    EXPECT_EQ(MsiTransform::apply(db, mst, &error), 0u) << error.toStdString();
    EXPECT_EQ(GetDatabaseProperty(db, L"PARENT_SETTING"), L"on");
    EXPECT_EQ(MsiDatabase::exportTable(db, QStringLiteral("Registry")).contains("changed"), false);
    EXPECT_TRUE(MsiDatabase::tableExists(db, QStringLiteral("File")));
    MsiRecord::closeHandle(db);

    // A second product gets a name of its own.
    CProduct other(&manager, &parent);
    other.m_isLangPackProduct = true;
    other.m_localPackage = true;
    other.m_packagePath = m_package.toStdWString();
    ASSERT_EQ(other.CreateLangPackTransform(), 0u);
    EXPECT_NE(other.m_configTransform, pack.m_configTransform);
    EXPECT_TRUE(QFileInfo::exists(mst));
}

TEST_F(LangPackTransform, FailuresLeaveNoTransformBehind)
{
    // A parent without its own UI: nothing to make.
    parent.m_hasOwnUi = false;
    parent.m_configTransform = L"/nowhere/parent.mst";
    EXPECT_EQ(pack.CreateLangPackTransform(), 0u);
    EXPECT_TRUE(pack.m_configTransform.empty());

    // Nothing differs: 232, no file.
    parent.m_hasOwnUi = true;
    parent.m_configTransform.clear();
    EXPECT_EQ(pack.CreateLangPackTransform(), InstallResult::NothingDiffers);
    EXPECT_TRUE(pack.m_configTransform.empty());
    EXPECT_EQ(localFiles(), QStringList());

    // A parent transform that cannot be applied: its error, nothing kept.
    parent.m_configTransform = (m_work + QLatin1String("/missing.mst")).toStdWString();
    pack.m_configTransform = L"stale.mst";
    EXPECT_NE(pack.CreateLangPackTransform(), 0u);
    EXPECT_TRUE(pack.m_configTransform.empty());
    EXPECT_EQ(localFiles(), QStringList());

    // A package that cannot be copied: 1603.
    parent.m_configTransform.clear();
    pack.m_packagePath = (m_work + QLatin1String("/no-such.msi")).toStdWString();
    EXPECT_EQ(pack.CreateLangPackTransform(), InstallResult::Failure);
    EXPECT_EQ(localFiles(), QStringList());
}

}  // namespace
