#include "msi/CompoundFile.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiPropertySet.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiStoreFolder.h"
#include "msi/MsiTransform.h"
#include "msi/tests/MsiInstallPackage.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QString kProduct = QStringLiteral("{F1000001-0000-4000-8000-000000000001}");
const QString kPatch = QStringLiteral("{F1000001-9999-4000-8000-00000000000A}");

class MsiPatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_openBefore = MsiHandleTable::instance().openCount();
        m_dir = TestEnv::root() + QLatin1String("/patch");
        QString error;
        m_base = MsiInstallPackage::build(m_dir + QLatin1String("/base"), MsiInstallPackage::Product{kProduct, QStringLiteral("patchy"), QStringLiteral("Patch Suite")},
                                          &error);
        ASSERT_FALSE(m_base.isEmpty()) << error.toStdString();
    }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }

    // A patch for targets that replaces the product's program with newProgram
    // (from a cabinet of its own), raises a registry value and adds a property.
    // transformFor names the product the transform says it is for.
    QString buildPatch(const QString& name, const QString& targets, const QString& transformFor = kProduct)
    {
        QString error;
        const QString work = m_dir + QLatin1Char('/') + name;
        QDir().mkpath(work);
        const QString updated = work + QLatin1String("/updated.msi");
        QFile::remove(updated);
        EXPECT_TRUE(QFile::copy(m_base, updated));
        QFile(updated).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        TestEnv::writeFile(work + QLatin1String("/OwnFile"), newProgram());
        MsiTestPackage::tool(QStringLiteral("gcab"), {QStringLiteral("-c"), QStringLiteral("-n"), work + QLatin1String("/patch.cab"), work + QLatin1String("/OwnFile")}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {updated, QStringLiteral("-q"),
                              QStringLiteral("UPDATE `File` SET `FileSize`=%1, `Sequence`=4 WHERE `File`='OwnFile'").arg(newProgram().size()),
                              QStringLiteral("-q"), QStringLiteral("INSERT INTO `Media` (`DiskId`,`LastSequence`,`Cabinet`) VALUES (2, 4, '#patch.cab')"),
                              QStringLiteral("-q"), QStringLiteral("UPDATE `Registry` SET `Value`='#43' WHERE `Name`='Count'"),
                              QStringLiteral("-q"), QStringLiteral("UPDATE `Property` SET `Value`='%1' WHERE `Property`='ProductCode'").arg(transformFor),
                              QStringLiteral("-q"), QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES ('PATCHED','1')")},
                             &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // The transform is for transformFor: the reference carries that code too.
        const QString reference = work + QLatin1String("/reference.msi");
        QFile::remove(reference);
        EXPECT_TRUE(QFile::copy(m_base, reference));
        QFile(reference).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {reference, QStringLiteral("-q"), QStringLiteral("UPDATE `Property` SET `Value`='%1' WHERE `Property`='ProductCode'").arg(transformFor)},
                             &error);
        const QString mst = work + QLatin1String("/tr.mst");
        MsiHandle a = 0, b = 0;
        EXPECT_EQ(MsiDatabase::open(reference, MsiDatabase::OpenMode::ReadOnly, a), 0u);
        EXPECT_EQ(MsiDatabase::open(updated, MsiDatabase::OpenMode::ReadOnly, b), 0u);
        EXPECT_EQ(MsiTransform::generate(b, a, mst, &error), 0u) << error.toStdString();
        EXPECT_EQ(MsiTransform::createSummaryInfo(b, a, mst, 0, 0, &error), 0u) << error.toStdString();
        MsiRecord::closeHandle(a);
        MsiRecord::closeHandle(b);

        // The patch package: a database with the cabinet stream, the patch
        // class, its summary and the transform as a storage.
        const QString msp = work + QLatin1Char('/') + name + QLatin1String(".msp");
        QFile::remove(msp);
        MsiTestPackage::tool(QStringLiteral("msibuild"), {msp, QStringLiteral("-a"), QStringLiteral("patch.cab"), work + QLatin1String("/patch.cab")}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        CompoundFile::Storage patch, transform;
        EXPECT_TRUE(CompoundFile::read(TestEnv::readFile(msp), patch, &error)) << error.toStdString();
        EXPECT_TRUE(CompoundFile::read(TestEnv::readFile(mst), transform, &error)) << error.toStdString();
        const unsigned char patchClass[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
        patch.clsid = QByteArray(reinterpret_cast<const char*>(patchClass), 16);
        const std::u16string summaryName(MsiPropertySet::streamName);
        patch.streams.erase(std::remove_if(patch.streams.begin(), patch.streams.end(), [&](const auto& s) { return s.name == summaryName; }),
                            patch.streams.end());
        patch.streams.push_back({summaryName, MsiPropertySet::write({{2, QStringLiteral("Patch")}, {7, targets}, {8, QStringLiteral(":Tr1")},
                                                                      {9, kPatch}, {14, 200}})});
        transform.name = u"Tr1";
        patch.storages.push_back(transform);
        TestEnv::writeFile(msp, CompoundFile::write(patch));
        return msp;
    }
    static QByteArray newProgram() { return MsiInstallPackage::randomBytes(50000, 99); }

    int m_openBefore = 0;
    QString m_dir, m_base;
};

// A patch changes the files and values it should: the program from its own
// cabinet, a registry value, a property the installed product's session
// reads. Removing it puts the product back as it was and leaves only the
// product's own cached package.
TEST_F(MsiPatchTest, APatchChangesTheProductAndItsRemovalPutsItBack)
{
    const QString msp = buildPatch(QStringLiteral("one"), kProduct);
    MsiHandle probe = 0;
    ASSERT_EQ(MsiDatabase::open(msp, MsiDatabase::OpenMode::Patch, probe), 0u) << "the database library opens it as a patch";
    MsiRecord::closeHandle(probe);

    QString error;
    ASSERT_EQ(MsiInstaller::installPackage(m_base, {}, &error), MsiResult::Success) << error.toStdString();
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Patch Suite");
    const QByteArray before = TestEnv::readFile(folder + QLatin1String("/patchy.exe"));
    const QByteArray data = TestEnv::readFile(folder + QLatin1String("/data/patchy-data.bin"));

    ASSERT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/patchy.exe")), newProgram());
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/data/patchy-data.bin")), data) << "what the patch does not touch stays";
    Registry hklm(Registry::Hive::LocalMachine);
    quint32 count = 0;
    EXPECT_EQ(hklm.readDWord(QStringLiteral("Software\\Melverin\\patchy"), QStringLiteral("Count"), count), Registry::Status::Ok);
    EXPECT_EQ(count, 43u);
    QString value;
    EXPECT_EQ(MsiProductStore::getProductInfo(kProduct, QStringLiteral("Patches"), value), 0u);
    EXPECT_EQ(value, kPatch);
    EXPECT_EQ(MsiProductStore::getProductInfo(kProduct, QLatin1String("Patch.") + kPatch, value), 0u);
    EXPECT_TRUE(QFileInfo::exists(value));
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openProduct(kProduct, session), MsiResult::Success);
    MsiSession::getProperty(session, QStringLiteral("PATCHED"), value);
    MsiSession::close(session);
    EXPECT_EQ(value, QStringLiteral("1"));
    // The product's source is still the folder its package came from.
    EXPECT_EQ(MsiProductStore::getProductInfo(kProduct, QStringLiteral("InstallSource"), value), 0u);
    EXPECT_EQ(value, QFileInfo(m_base).absolutePath()) << value.toStdString();
    // Applied again: still one patch.
    ASSERT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiResult::Success) << error.toStdString();
    MsiProductStore::getProductInfo(kProduct, QStringLiteral("Patches"), value);
    EXPECT_EQ(value, kPatch);

    EXPECT_EQ(MsiInstaller::removePatch(kProduct, QStringLiteral("{00000000-0000-0000-0000-000000000000}"), &error), MsiInstaller::UnknownPatch);
    ASSERT_EQ(MsiInstaller::removePatch(kProduct, kPatch, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/patchy.exe")), before);
    EXPECT_EQ(hklm.readDWord(QStringLiteral("Software\\Melverin\\patchy"), QStringLiteral("Count"), count), Registry::Status::Ok);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(MsiProductStore::getProductInfo(kProduct, QStringLiteral("Patches"), value), MsiResult::UnknownProperty);
    EXPECT_EQ(MsiProductStore::getProductInfo(kProduct, QStringLiteral("OriginalPackage"), value), MsiResult::UnknownProperty);
    EXPECT_EQ(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).size(), 1);

    ASSERT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiInstaller::removeProduct(kProduct, &error), MsiResult::Success) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty()) << "no cached package or patch stays";
}

// The cached package holds no cabinet: the files a patch does not bring
// come from the package the product was installed from. Without it the
// patch ends with 1612, naming it, and the product stays as it was; with it
// back the patch applies.
TEST_F(MsiPatchTest, TheFilesAPatchDoesNotBringComeFromTheProductsSource)
{
    const QString msp = buildPatch(QStringLiteral("two"), kProduct);
    QString error;
    ASSERT_EQ(MsiInstaller::installPackage(m_base, {}, &error), MsiResult::Success) << error.toStdString();
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Patch Suite");
    const QByteArray before = TestEnv::readFile(folder + QLatin1String("/patchy.exe"));
    const QString away = m_dir + QLatin1String("/away.msi");
    ASSERT_TRUE(QFile::rename(m_base, away));
    const QString storeBefore = TestEnv::readFile(MsiProductStore::storeFile());
    EXPECT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiInstaller::SourceAbsent);
    EXPECT_TRUE(error.contains(m_base)) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/patchy.exe")), before);
    EXPECT_EQ(TestEnv::readFile(MsiProductStore::storeFile()), storeBefore);
    EXPECT_EQ(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).size(), 1) << "no copy of the patch stays";

    ASSERT_TRUE(QFile::rename(away, m_base));
    ASSERT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/patchy.exe")), newProgram());
    ASSERT_EQ(MsiInstaller::removeProduct(kProduct, &error), MsiResult::Success) << error.toStdString();
}

// A patch whose targets are not installed, or whose transforms are for
// another product, answers 1642 and changes nothing; a file that is no
// patch answers 1636.
// Applying a patch and taking it off each open the store from the top once:
// the staging folder, the patch's cached copy, the install of the patched
// copy and the cached copies dropped after it share the open folder.
TEST_F(MsiPatchTest, APatchOpensTheStoreOnce)
{
    const QString msp = buildPatch(QStringLiteral("walks"), kProduct);
    QString error;
    ASSERT_EQ(MsiInstaller::installPackage(m_base, {}, &error), MsiResult::Success) << error.toStdString();
    std::uint64_t before = MsiStoreFolder::storeOpenings();
    ASSERT_EQ(MsiInstaller::applyPatch(msp, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiStoreFolder::storeOpenings() - before, 1u) << "applying";
    before = MsiStoreFolder::storeOpenings();
    ASSERT_EQ(MsiInstaller::removePatch(kProduct, kPatch, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiStoreFolder::storeOpenings() - before, 1u) << "taking off";
    ASSERT_EQ(MsiInstaller::removeProduct(kProduct, &error), MsiResult::Success) << error.toStdString();
    EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty());
}

TEST_F(MsiPatchTest, APatchThatDoesNotApplyAnswers1642)
{
    QString error;
    const QString elsewhere = buildPatch(QStringLiteral("elsewhere"), QStringLiteral("{F1000001-0000-4000-8000-0000000000FF}"));
    EXPECT_EQ(MsiInstaller::applyPatch(elsewhere, {}, &error), MsiInstaller::PatchTargetNotFound) << "nothing installed";
    ASSERT_EQ(MsiInstaller::installPackage(m_base, {}, &error), MsiResult::Success) << error.toStdString();
    const QString store = TestEnv::readFile(MsiProductStore::storeFile());
    EXPECT_EQ(MsiInstaller::applyPatch(elsewhere, {}, &error), MsiInstaller::PatchTargetNotFound);
    const QString wrongTransform = buildPatch(QStringLiteral("wrong"), kProduct, QStringLiteral("{F1000001-0000-4000-8000-0000000000EE}"));
    EXPECT_EQ(MsiInstaller::applyPatch(wrongTransform, {}, &error), MsiInstaller::PatchTargetNotFound) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(MsiProductStore::storeFile()), store);
    EXPECT_EQ(MsiInstaller::applyPatch(m_base, {}, &error), MsiInstaller::PatchOpenFailed);
    EXPECT_EQ(MsiInstaller::applyPatch(m_dir + QLatin1String("/missing.msp"), {}, &error), MsiInstaller::PatchOpenFailed);
    EXPECT_EQ(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).size(), 1) << "no patch copy stays";
    ASSERT_EQ(MsiInstaller::removeProduct(kProduct, &error), MsiResult::Success) << error.toStdString();
}

}  // namespace
