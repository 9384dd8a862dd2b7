/*
 * Tests how properties and folders are read from an installer session, and how a multi-instance
 * product gets its own copy of its package. The fixture builds one test package, and a test
 * describes an installed product by writing keys under its product code into the store file. The
 * preparation call then reads that store, takes the cached package and gives back the path of the
 * copy, whose properties are read to see what was written. The store file is shared state, removed
 * before and after a test, and a session opened in a test must be closed in it, since the handle
 * count is compared at the end.
 */
#include "files/OwnedFolder.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstanceUtil.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiSession.h"
#include "msi/MsiSessionUtil.h"
#include "msi/tests/MsiSessionPackage.h"
#include "msidb/MsiDbUtil.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class MsiSessionUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(MsiProductStore::storeFile());
        QString error;
        m_msi = MsiSessionPackage::build(TestEnv::root() + QLatin1String("/sessionpkg"), &error);
        ASSERT_FALSE(m_msi.isEmpty()) << error.toStdString();
        // The count is taken after the package is built, so only what the test body opens or
        // closes shows up as a difference in TearDown.
        m_openBefore = MsiHandleTable::instance().openCount();
    }
    void TearDown() override
    {
        QFile::remove(MsiProductStore::storeFile());
        EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked";
    }
    // The product code is the section of the store file. The ASSERT ends only this helper: after a
    // failed write the test is marked failed but runs on.
    void store(const QString& code, const char* key, const QString& value)
    {
        ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), code, QLatin1String(key), value));
    }
    // A cached package of an installed product: a copy of the test package.
    QString cache(const QString& name)
    {
        const QString path = KnownFolders::commonAppData() + QLatin1String("/quillary/Installer/") + name;
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy does not overwrite, so a file left under this name would make the copy fail.
        QFile::remove(path);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns a string.
        EXPECT_TRUE(QFile::copy(m_msi, path));
        return path;
    }
    QString m_msi;
    int m_openBefore = 0;
};

TEST_F(MsiSessionUtilTest, PropertiesAndFoldersOfASession)
{
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openPackage(m_msi, session), MsiResult::Success);
    // The preset text shows that a failed read leaves the caller's string alone; an emptied string
    // would fail the comparison below.
    std::wstring path = L"unchanged";
    EXPECT_FALSE(GetTargetPathString(session, L"INSTALLDIR", path)) << "not costed yet";
    EXPECT_EQ(path, L"unchanged");
    // Running the sequence is what makes the folder reads further down succeed and sets GREETING;
    // before it, INSTALLDIR has no target path.
    ASSERT_EQ(MsiSession::sequence(session, QStringLiteral("MlvnExecuteSequence")), MsiResult::Success);

    EXPECT_EQ(GetMsiPropertyString(session, L"ProductName"), L"Demo Product");
    EXPECT_EQ(GetMsiPropertyString(session, L"GREETING"), L"Hello Demo Product") << "set by the sequence";
    EXPECT_EQ(GetMsiPropertyString(session, L"QUOTED"), L"it's here");
    EXPECT_EQ(GetMsiPropertyString(session, L"NO_SUCH_PROPERTY"), L"");
    const std::wstring longValue(5000, L'x');
    ASSERT_EQ(MsiSession::setProperty(session, QStringLiteral("LONG"), QString::fromStdWString(longValue)), MsiResult::Success);
    EXPECT_EQ(GetMsiPropertyString(session, L"LONG"), longValue) << "no buffer limit";

    ASSERT_TRUE(GetTargetPathString(session, L"DataDir", path));
    EXPECT_EQ(path, L"C:\\Apps\\Demo\\Data Files\\");
    // The target comes back with backslashes and a drive letter, the source with forward slashes;
    // both end in a separator. Only the end of the source is compared, as its start depends on
    // where the test root lies.
    ASSERT_TRUE(GetSourcePathString(session, L"DataDir", path));
    EXPECT_TRUE(QString::fromStdWString(path).endsWith(QLatin1String("/Demo/srcdata/"))) << QString::fromStdWString(path).toStdString();
    std::wstring value = L"kept";
    EXPECT_FALSE(GetTargetPathString(session, L"NoSuchDir", value));
    EXPECT_FALSE(GetSourcePathString(session, L"NoSuchDir", value));
    // The getter is an argument here, so one function serves different folder lookups. A null
    // getter gives false and leaves the value as it was.
    EXPECT_TRUE(GetSessionString(session, L"INSTALLDIR", value, &MsiSession::getTargetPath));
    EXPECT_EQ(value, L"C:\\Apps\\Demo\\");
    value = L"kept";
    EXPECT_FALSE(GetSessionString(session, L"INSTALLDIR", value, nullptr));
    EXPECT_EQ(value, L"kept");
    MsiSession::close(session);

    // A handle that is no session.
    EXPECT_EQ(GetMsiPropertyString(0, L"ProductName"), L"");
    // The variable still holds the old number after close, so this covers a stale handle, beside
    // zero above and a number never handed out below.
    EXPECT_EQ(GetMsiPropertyString(session, L"ProductName"), L"") << "closed";
    EXPECT_FALSE(GetTargetPathString(123456, L"INSTALLDIR", value));
    EXPECT_EQ(value, L"kept");
}

TEST_F(MsiSessionUtilTest, AnInstanceGetsACopyOfItsPackageWithItsCode)
{
    // Differs from the package's own ProductCode, {6A1D2B3C-...}, so that reading this code from
    // the copy proves it was written there.
    const QString code = QStringLiteral("{AAAAAAAA-1111-2222-3333-444444444444}");
    const QString cached = cache(QStringLiteral("1a2b3c.msi"));
    store(code, "LocalPackage", cached);
    std::wstring path = L"unchanged";
    // A result of 0 does not by itself mean that a copy exists: for a product without InstanceType
    // the path is left unset, and a caller has to look at it too.
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), 0u) << "not multi-instance: nothing to do";
    EXPECT_EQ(path, L"unchanged");
    EXPECT_FALSE(IsMultiInstanceProduct(code.toStdWString()));
    store(code, "InstanceType", QStringLiteral("1"));
    EXPECT_TRUE(IsMultiInstanceProduct(code.toStdWString()));

    ASSERT_EQ(PrepareInstancePackage(code.toStdWString(), path), 0u);
    // The copy keeps the file name of the cached package and changes only the folder.
    const QString copy = KnownFolders::userTempFolder() + QLatin1String("/1a2b3c.msi");
    EXPECT_EQ(QString::fromStdWString(path), copy);
    EXPECT_EQ(GetPackageProperty(path, L"ProductCode"), code.toStdWString());
    EXPECT_EQ(GetPackageProperty(path, L"ProductName"), L"Demo Product");
    EXPECT_EQ(GetPackageProperty(cached.toStdWString(), L"ProductCode"), L"{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}")
        << "the cached package is unchanged";
    // Masks out the read and write bits of group and others, which must all be clear; the execute
    // bits are not looked at.
    EXPECT_EQ(QFileInfo(KnownFolders::userTempFolder()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions()) << "a folder of the user alone";
    // Made again over the earlier copy.
    ASSERT_EQ(PrepareInstancePackage(code.toStdWString(), path), 0u);
    EXPECT_EQ(GetPackageProperty(path, L"ProductCode"), code.toStdWString());
}

TEST_F(MsiSessionUtilTest, AMissingCachedPackageIsRestoredFromTheInstallSource)
{
    const QString code = QStringLiteral("{BBBBBBBB-1111-2222-3333-444444444444}");
    const QString cached = KnownFolders::commonAppData() + QLatin1String("/quillary/Installer/gone.msi");
    store(code, "InstanceType", QStringLiteral("1"));
    store(code, "LocalPackage", cached);
    std::wstring path;
    // With InstanceType and LocalPackage set but no such file on disk, the call turns to the
    // install source, and its missing entry is reported as an unknown property.
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), MsiResult::UnknownProperty) << "no install source";
    // Folder and file name are separate entries that together name the source package, so the
    // folder is stored with its closing slash.
    store(code, "InstallSource", QFileInfo(m_msi).path() + QLatin1Char('/'));
    store(code, "PackageName", QStringLiteral("missing.msi"));
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), 13u) << "the source package is not there";
    store(code, "PackageName", QFileInfo(m_msi).fileName());
    ASSERT_EQ(PrepareInstancePackage(code.toStdWString(), path), 0u);
    // The restore fills the cache itself, not only the user's copy.
    EXPECT_TRUE(QFileInfo::exists(cached)) << "the cache is whole again";
    EXPECT_EQ(GetPackageProperty(path, L"ProductCode"), code.toStdWString());
}

TEST_F(MsiSessionUtilTest, FailuresGiveTheirCodes)
{
    const QString code = QStringLiteral("{CCCCCCCC-1111-2222-3333-444444444444}");
    std::wstring path;
    store(code, "InstanceType", QStringLiteral("1"));
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), MsiResult::UnknownProperty) << "no LocalPackage";

    // A folder where the copy goes cannot be removed.
    const QString cached = cache(QStringLiteral("blocked.msi"));
    store(code, "LocalPackage", cached);
    // The folder is prepared as a private one first, so that the failure below comes from the
    // blocked name and not from the folder around it.
    ASSERT_NE(OwnedFolder::prepare(KnownFolders::userTempFolder(), OwnedFolder::Access::Private), OwnedFolder::Status::Refused);
    // Writing a file below blocked.msi makes that name a folder that is not empty, at the very
    // place where the copy of the cached blocked.msi has to go.
    TestEnv::writeFile(KnownFolders::userTempFolder() + QLatin1String("/blocked.msi/inside"), "x");
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), 266u);
    // Removed again so that the folder does not block a later copy of that name.
    QDir(KnownFolders::userTempFolder() + QLatin1String("/blocked.msi")).removeRecursively();

    // A cached file that is no installer package.
    const QString damaged = KnownFolders::commonAppData() + QLatin1String("/quillary/Installer/damaged.msi");
    // The file exists, so no restore from a source is tried; the failure comes when it is opened
    // as a database.
    TestEnv::writeFile(damaged, QByteArray(4096, 'z'));
    store(code, "LocalPackage", damaged);
    EXPECT_EQ(PrepareInstancePackage(code.toStdWString(), path), MsiResult::OpenFailed);

    // A code with no section in the store is treated like a product that is not multi-instance:
    // success with nothing done.
    EXPECT_EQ(PrepareInstancePackage(L"{99999999-0000-0000-0000-000000000000}", path), 0u) << "not installed";
}

}  // namespace
