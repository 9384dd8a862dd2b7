/*
 * Installs small built packages into the test root and checks what a repair, a refused install and
 * a removal leave behind. The tests share one pattern: build a package, install it through
 * MsiInstaller, damage the installed files or change the package, install again, and compare the
 * files, the product store's file and the package cache with what was there before. Each test uses
 * a product code of its own and removes its product at the end, which the checks for an empty or
 * single-entry cache rely on. The fixture around them watches for handles left open.
 */
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/tests/MsiInstallPackage.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Reads a folder tree into a map from relative path to contents, so that one comparison of two
// maps shows a missing, an added and a changed file alike. Hidden files count too; empty folders
// don't show, and a folder that doesn't exist gives an empty map.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key is relative to the folder, for example "data/mend-data.bin", with the subfolder
        // kept so that files of the same name in two folders stay apart.
        files.insert(QDir(folder).relativeFilePath(path), TestEnv::readFile(path));
    }
    return files;
}

// Compares the number of open handles after each test with the number before it, so handles
// already open in the process don't count as leaks. TearDown also runs when an ASSERT has left the
// test body early, so a leak on a failing path is reported as well.
class MsiRepairTest : public ::testing::Test {
protected:
    void SetUp() override { m_openBefore = MsiHandleTable::instance().openCount(); }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }
    int m_openBefore = 0;
};

// A second install of the installed version repairs it: files removed or
// changed by hand and values changed come back, one cached package stays;
// another version under the same product code is refused with 1638 and
// changes nothing.
TEST_F(MsiRepairTest, ASecondInstallRepairsAndAnotherVersionIsRefused)
{
    const QString code = QStringLiteral("{F0000001-0000-4000-8000-000000000001}");
    QString error;
    const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/repair"),
                                                 MsiInstallPackage::Product{code, QStringLiteral("mend"), QStringLiteral("Repair Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Repair Suite");
    // The state right after the first install is the reference for both later comparisons: after
    // the repair and after the refused install.
    const QMap<QString, QByteArray> installed = filesBelow(folder);
    const QString store = TestEnv::readFile(MsiProductStore::storeFile());
    // Without this count, an install that wrote nothing would give an empty map, and an empty map
    // after the repair would still compare equal.
    ASSERT_EQ(installed.size(), 3);

    // Three kinds of damage for one repair: a file that is gone, a file with other contents, and a
    // registry value that is still there but wrong (7 where the package sets 42).
    ASSERT_TRUE(QFile::remove(folder + QLatin1String("/mend.exe")));
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/data/mend-data.bin"), "damaged"));
    Registry hklm(Registry::Hive::LocalMachine);
    ASSERT_EQ(hklm.writeDWord(QStringLiteral("Software\\Melverin\\mend"), QStringLiteral("Count"), 7), Registry::Status::Ok);

    // The same call with the same package as the first install; it succeeds, and is not refused as
    // already installed, because the version is the installed one.
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(filesBelow(folder), installed);
    quint32 count = 0;
    EXPECT_EQ(hklm.readDWord(QStringLiteral("Software\\Melverin\\mend"), QStringLiteral("Count"), count), Registry::Status::Ok);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).size(), 1) << "the earlier cached package is dropped";
    QString cached;
    // The path is read from the store after the repair, since the repair caches a new copy and the
    // record must point to that one.
    ASSERT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("LocalPackage"), cached), MsiResult::Success);
    QString why;
    EXPECT_TRUE(MsiInstallPackage::isPackageWithoutCabinet(cached, msi, &why)) << "the new cached copy is the package's database: " << why.toStdString();

    // Another version of the product: 1638, nothing written.
    const QString other = TestEnv::root() + QLatin1String("/repair/other.msi");
    ASSERT_TRUE(QFile::copy(msi, other));
    // The copy takes over the source's permissions, so they are set outright: the owner needs
    // write access for msibuild to change the database in place.
    QFile(other).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Just the ProductVersion row changes. The product code stays the same, which makes this
    // another version of the installed product and not a second product beside it.
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {other, QStringLiteral("-q"), QStringLiteral("UPDATE `Property` SET `Value`='2.0.2.0' WHERE `Property`='ProductVersion'")}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Taken after the repair, so that nothing but the refused install lies between the two reads
    // of the store file.
    const QString storeBefore = TestEnv::readFile(MsiProductStore::storeFile());
    EXPECT_EQ(MsiInstaller::installPackage(other, {}, &error), MsiInstaller::AlreadyInstalled);
    EXPECT_EQ(TestEnv::readFile(MsiProductStore::storeFile()), storeBefore);
    EXPECT_EQ(filesBelow(folder), installed);

    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The cache must be empty, not just one smaller: the product's cached package goes with it,
    // and no other product is installed at this point.
    EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty());
    (void)store;
}

// Shortcuts become desktop entries in the root's menu folder (below it as
// the shortcut's folder lies below the Programs menu), naming the installed
// file with every argument quoted; an advertised shortcut names its
// component's key file. Removal takes them and the menu folder away.
TEST_F(MsiRepairTest, ShortcutsAreDesktopEntriesInTheMenuFolder)
{
    const QString code = QStringLiteral("{F0000002-0000-4000-8000-000000000001}");
    QString error;
    const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/shortcuts"),
                                                 MsiInstallPackage::Product{code, QStringLiteral("menu"), QStringLiteral("Menu Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    // Adds two shortcuts to the finished package. RunMenu lies in a folder below the Programs menu
    // and targets a file by its key, [#OwnFile]. DataTool's target, Main, is a feature name, which
    // is how an advertised shortcut is written, so its program must come from the component
    // DataComp. CreateShortcuts, the standard action that makes shortcuts, is put into the
    // sequence as well.
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {msi, QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Directory` (`Directory`,`Directory_Parent`,`DefaultDir`) VALUES ('ProgramMenuFolder','TARGETDIR','.')"),
                          QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Directory` (`Directory`,`Directory_Parent`,`DefaultDir`) VALUES ('MenuDir','ProgramMenuFolder','Melverin Menu')"),
                          QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Shortcut` (`Shortcut`,`Directory_`,`Name`,`Component_`,`Target`,`Arguments`,`Description`,`WkDir`) "
                                         "VALUES ('RunMenu','MenuDir','RUNMENU|Run Menu','OwnComp','[#OwnFile]','--start \"a b\" $HOME;rm','Starts [ProductName]','INSTALLDIR')"),
                          QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Shortcut` (`Shortcut`,`Directory_`,`Name`,`Component_`,`Target`) "
                                         "VALUES ('DataTool','INSTALLDIR','Data Tool','DataComp','Main')"),
                          QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('CreateShortcuts',4500)")},
                         &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();

    const QString folder = KnownFolders::programFiles() + QLatin1String("/Menu Suite");
    const QString menu = KnownFolders::commonPrograms() + QLatin1String("/Melverin Menu/RunMenu.desktop");
    // This shortcut's folder is INSTALLDIR, which is not below the Programs menu, so its entry
    // lies directly in the menu folder. The file is called DataTool, without the space of the
    // shown name "Data Tool".
    const QString advertised = KnownFolders::commonPrograms() + QLatin1String("/DataTool.desktop");
    ASSERT_TRUE(QFileInfo::exists(menu));
    ASSERT_TRUE(QFileInfo::exists(advertised));
    // The searches below include the line breaks on both sides, so a key has to match as a whole
    // line. In the Exec line the dollar sign stands behind two backslashes: reading the value as a
    // string leaves one, and the quoting rules then turn that one and the dollar sign into a plain
    // dollar sign. $HOME;rm thus reaches the program as text and is not expanded.
    const QString text = QString::fromUtf8(TestEnv::readFile(menu));
    EXPECT_TRUE(text.contains(QLatin1String("\nName=Run Menu\n"))) << text.toStdString();
    // [ProductName] in the Description column is expanded when the entry is written, here to
    // "Product menu".
    EXPECT_TRUE(text.contains(QLatin1String("\nComment=Starts Product menu\n"))) << text.toStdString();
    // Arguments split as the program would have had them: "a b" is one.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1/menu.exe\" \"--start\" \"a b\" \"\\\\$HOME;rm\"\n").arg(folder)))
        << text.toStdString();
    // The working directory comes from the WkDir column: INSTALLDIR resolves to the product's
    // folder.
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=%1\n").arg(folder))) << text.toStdString();
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(advertised)).contains(QStringLiteral("Exec=\"%1/data/menu-data.bin\"").arg(folder)));
    for (const QString& file : {menu, advertised}) {
        const TestEnv::ProcessResult r = TestEnv::run(QStringLiteral("desktop-file-validate"), {file}, 30000);
        // The validator is an optional tool: where it can't be started, this check is passed over
        // and the comparisons above stand alone.
        if (r.started) EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    }

    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(menu));
    EXPECT_FALSE(QFileInfo::exists(advertised));
    // The folder "Melverin Menu" was made for this product's shortcut and goes with it, while the
    // menu folder above it stays although DataTool's entry lay directly in it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(menu).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(KnownFolders::commonPrograms())) << "the machine's menu folder stays";
}

}  // namespace

namespace {

// A package another account may write is not mapped (a file cut short under
// a mapping would end the installer): its cabinet is read through the
// database library, and the files are the same.
TEST_F(MsiRepairTest, APackageOthersMayChangeIsReadWithoutAMapping)
{
    const QString code = QStringLiteral("{F0000003-0000-4000-8000-000000000001}");
    QString error;
    const QString work = TestEnv::root() + QLatin1String("/writable");
    const QString msi = MsiInstallPackage::build(work, MsiInstallPackage::Product{code, QStringLiteral("open"), QStringLiteral("Open Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    // Adds write access for others and keeps the remaining bits, so this one bit is what sets the
    // package apart from those of the other tests.
    ASSERT_TRUE(QFile(msi).setPermissions(QFile(msi).permissions() | QFileDevice::WriteOther));
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Open Suite");
    // The installed files are compared with the inputs the package was built from, in the work
    // folder. One of them lies in a subfolder of the product but not of the work folder.
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/open.exe")), TestEnv::readFile(work + QLatin1String("/open.exe")));
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/shared.dll")), TestEnv::readFile(work + QLatin1String("/shared.dll")));
    EXPECT_EQ(TestEnv::readFile(folder + QLatin1String("/data/open-data.bin")), TestEnv::readFile(work + QLatin1String("/open-data.bin")));
    QString cached;
    ASSERT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("LocalPackage"), cached), MsiResult::Success);
    // Here the cached copy equals the package byte for byte, whereas the first test expects a copy
    // without the cabinet.
    EXPECT_EQ(TestEnv::readFile(cached), TestEnv::readFile(msi));
    // The source still has the write bit for others at this point, so this shows that the cached
    // copy does not inherit it.
    EXPECT_EQ(QFileInfo(cached).permissions() & QFileDevice::WriteOther, 0) << "the cached copy is the installer's own";
    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
}

}  // namespace

namespace {

// A repair installs the product again from (a copy of) its cached package,
// which holds the database but not the cabinet: the files come from the
// package the product was installed from (InstallSource, PackageName), as
// long as it is there and is that package (PackageCode). Gone or replaced
// by another build, the repair ends with 1612 naming it and writes nothing;
// the product can still be removed without it.
TEST_F(MsiRepairTest, ARepairReadsTheFilesFromTheSourcePackageAndAnswers1612WithoutIt)
{
    const QString code = QStringLiteral("{F0000004-0000-4000-8000-000000000001}");
    const QString sourceFolder = TestEnv::root() + QLatin1String("/media");
    QString error;
    const QString msi = MsiInstallPackage::build(sourceFolder, MsiInstallPackage::Product{code, QStringLiteral("fetch"), QStringLiteral("Source Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    QString value, cached;
    EXPECT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("PackageName"), value), MsiResult::Success);
    EXPECT_EQ(value, QStringLiteral("fetch.msi"));
    EXPECT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("PackageCode"), value), MsiResult::Success);
    EXPECT_TRUE(value.startsWith(QLatin1Char('{'))) << value.toStdString();
    // Computed from the package file itself, to compare with the digest the store recorded at
    // install. The repair further down must leave that record as it is, although it installs a
    // file with other bytes.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(TestEnv::readFile(msi), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("PackageSha256"), value), MsiResult::Success);
    EXPECT_EQ(value, digest) << "what was installed can be told by its bytes";
    ASSERT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("LocalPackage"), cached), MsiResult::Success);

    const QString folder = KnownFolders::programFiles() + QLatin1String("/Source Suite");
    const QString program = folder + QLatin1String("/fetch.exe");
    // The program's bytes as first installed; a repair that works has to bring exactly these back.
    const QByteArray original = TestEnv::readFile(program);
    // Repairs as the setup engine runs them: a private copy of the cached
    // package, the recorded source as SourceDir.
    const QString work = TestEnv::root() + QLatin1String("/elsewhere");
    QDir().mkpath(work);
    const QString copy = work + QLatin1String("/package.msi");
    // Runs one repair and returns its result, with the message left in error. It captures by
    // reference, so it copies whatever path cached holds at the time of the call. The old copy is
    // removed first because QFile::copy does not overwrite. The copy is checked with EXPECT, since
    // ASSERT can't be used in a function that returns a value.
    const auto repair = [&] {
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(cached, copy));
        return MsiInstaller::installPackage(copy, {{QStringLiteral("SourceDir"), sourceFolder + QLatin1Char('/')}}, &error);
    };

    ASSERT_TRUE(TestEnv::writeFile(program, "damaged"));
    ASSERT_EQ(repair(), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(program), original) << "the source package gave the file back";
    // The repair may have put a new package into the cache, so the path is read again; the later
    // repairs copy from it.
    ASSERT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("LocalPackage"), cached), MsiResult::Success);
    EXPECT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("PackageName"), value), MsiResult::Success);
    EXPECT_EQ(value, QStringLiteral("fetch.msi")) << "the repair keeps the source, not the copy it installed";
    EXPECT_EQ(MsiProductStore::getProductInfo(code, QStringLiteral("PackageSha256"), value), MsiResult::Success);
    EXPECT_EQ(value, digest);

    // The damage made here stays through all the refused repairs below. As long as the program
    // still reads "damaged", none of them has written it, and the one that succeeds near the end
    // has something to restore.
    ASSERT_TRUE(TestEnv::writeFile(program, "damaged"));
    const QString away = TestEnv::root() + QLatin1String("/away.msi");
    // Moved away and not deleted: the original bytes are needed again below, to build the changed
    // package and to put the source back.
    ASSERT_TRUE(QFile::rename(msi, away));
    const QString storeBefore = TestEnv::readFile(MsiProductStore::storeFile());
    EXPECT_EQ(repair(), MsiInstaller::SourceAbsent);
    // The message has to give the full path of the missing package, so that the user knows which
    // file to bring back.
    EXPECT_TRUE(error.contains(msi) && error.contains(QLatin1String("not available"))) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(program), QByteArray("damaged")) << "nothing is written";
    EXPECT_EQ(TestEnv::readFile(MsiProductStore::storeFile()), storeBefore);

    // Another build of the same product at the source's place is not the source.
    const QString rebuilt = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/rebuilt"),
                                                     MsiInstallPackage::Product{code, QStringLiteral("fetch"), QStringLiteral("Source Suite")}, &error);
    ASSERT_FALSE(rebuilt.isEmpty()) << error.toStdString();
    // Product code, file name and place are those of the recorded source; what gives this build
    // away is its package code. The text checked after each refusal shows which rule refused it,
    // as the result is the same SourceAbsent each time.
    ASSERT_TRUE(QFile::copy(rebuilt, msi));
    EXPECT_EQ(repair(), MsiInstaller::SourceAbsent);
    EXPECT_TRUE(error.contains(QLatin1String("another package"))) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(program), QByteArray("damaged"));

    // The same package code over other bytes (a changed table) is not the
    // source either, nor the very package while another account may write it.
    ASSERT_TRUE(QFile::remove(msi));
    ASSERT_TRUE(QFile::copy(away, msi));
    // The refused repair left its message in error, and the check after the tool takes an empty
    // string as success, so the old text has to go first.
    error.clear();
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {msi, QStringLiteral("-q"), QStringLiteral("UPDATE `Property` SET `Value`='Other' WHERE `Property`='Manufacturer'")}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(repair(), MsiInstaller::SourceAbsent);
    EXPECT_TRUE(error.contains(QLatin1String("its bytes are not"))) << error.toStdString();
    // Back to the original bytes, so that package code and digest match again and the write bit
    // for others is the one thing left to refuse.
    ASSERT_TRUE(QFile::remove(msi));
    ASSERT_TRUE(QFile::copy(away, msi));
    ASSERT_TRUE(QFile(msi).setPermissions(QFile(msi).permissions() | QFileDevice::WriteOther));
    EXPECT_EQ(repair(), MsiInstaller::SourceAbsent);
    EXPECT_TRUE(error.contains(QLatin1String("another account"))) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(program), QByteArray("damaged"));
    // Takes the write bit for others away again before the owner is changed, so that the next
    // refusal can come from the ownership alone.
    ASSERT_TRUE(QFile(msi).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The same bytes in a file the account nobody owns (and so may change
    // between the check and the read).
    ASSERT_EQ(::chown(QFile::encodeName(msi).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    EXPECT_EQ(repair(), MsiInstaller::SourceAbsent);
    EXPECT_TRUE(error.contains(QLatin1String("another account"))) << error.toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(msi).constData(), 0, 0), 0);
    // With owner and mode restored, the same repair succeeds without any other step, so the
    // refusals before it left the cached package and the product's record usable.
    ASSERT_EQ(repair(), MsiResult::Success) << "the source back as it was: " << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(program), original);

    // The source is taken away before the removal, so the removal has to work from what the store
    // and the cache hold.
    ASSERT_TRUE(QFile::remove(msi));
    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << "removal needs no source: " << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty());
}

}  // namespace
