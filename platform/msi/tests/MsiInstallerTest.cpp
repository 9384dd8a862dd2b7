#include "eventlog/EventLog.h"
#include "msi/MsiCondition.h"
#include "mutex/NamedMutex.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiSession.h"
#include "msi/tests/MsiInstallPackage.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <unistd.h>

namespace {

// Every file below folder, by path relative to it.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), TestEnv::readFile(path));
    }
    return files;
}

// The files of the package's embedded cabinet as gcab extracts them (by
// their names in the cabinet).
QMap<QString, QByteArray> cabinetFiles(const QString& msi, const QString& cabinet, const QString& work)
{
    QDir().mkpath(work);
    const QByteArray cab = MsiTestPackage::tool(QStringLiteral("msiinfo"), {QStringLiteral("extract"), msi, cabinet});
    const QString cabPath = work + QLatin1String("/") + cabinet;
    TestEnv::writeFile(cabPath, cab);
    const QString out = work + QLatin1String("/x");
    QDir().mkpath(out);
    QString error;
    MsiTestPackage::tool(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), out, cabPath}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return filesBelow(out);
}

QString installFolder(const QString& code)
{
    QString location;
    MsiProductStore::getProductInfo(code, QStringLiteral("InstallLocation"), location);
    return KnownFolders::fromWindowsPath(location);
}

class MsiInstallerTest : public ::testing::Test {
protected:
    void SetUp() override { m_openBefore = MsiHandleTable::instance().openCount(); }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }
    int m_openBefore = 0;
};

TEST_F(MsiInstallerTest, InstallPlacesTheCabinetFilesWritesRegistryAndRecordsTheProduct)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-e2e");
    const MsiInstallPackage::Product product{QStringLiteral("{A0000001-0000-4000-8000-000000000001}"), QStringLiteral("alpha"),
                                       QStringLiteral("Alpha Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();

    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), 5);
    const QString folder = installFolder(product.productCode);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(KnownFolders::programFiles())) << folder.toStdString();

    // Byte for byte what gcab extracts from the same cabinet.
    const QMap<QString, QByteArray> expected = cabinetFiles(msi, QStringLiteral("main.cab"), work + QLatin1String("/gcab"));
    const QMap<QString, QString> placeOf{{QStringLiteral("SharedFile"), QStringLiteral("shared.dll")},
                                         {QStringLiteral("OwnFile"), QStringLiteral("alpha.exe")},
                                         {QStringLiteral("DataFile"), QStringLiteral("data/alpha-data.bin")}};
    ASSERT_EQ(expected.keys(), placeOf.keys());
    const QMap<QString, QByteArray> installed = filesBelow(folder);
    EXPECT_EQ(installed.size(), placeOf.size());
    for (auto it = placeOf.cbegin(); it != placeOf.cend(); ++it) {
        ASSERT_TRUE(installed.contains(it.value())) << it.value().toStdString();
        EXPECT_EQ(installed.value(it.value()), expected.value(it.key())) << it.value().toStdString();
        EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + it.value()).permissions() & QFileDevice::WriteOther, 0);
    }

    // Registry rows, formatted and typed; the package is a 32-bit one.
    Registry hklm(Registry::Hive::LocalMachine);
    QString text;
    quint32 number = 0;
    EXPECT_EQ(hklm.readDWord(QStringLiteral("Software\\Melverin\\alpha"), QStringLiteral("Count"), number), Registry::Status::Ok);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(hklm.readString(QStringLiteral("Software\\Melverin\\alpha"), QStringLiteral("Version"), text), Registry::Status::Ok);
    EXPECT_EQ(text, QStringLiteral("2.0.1.0"));
    EXPECT_EQ(hklm.readString(QStringLiteral("Software\\Melverin\\Shared"), QStringLiteral("Path"), text), Registry::Status::Ok);
    EXPECT_EQ(KnownFolders::fromWindowsPath(text), folder);
    Registry hklm64(Registry::Hive::LocalMachine, Registry::View::Bits64);
    EXPECT_EQ(hklm64.readString(QStringLiteral("SOFTWARE\\WOW6432Node\\Melverin\\Shared"), QStringLiteral("Path"), text), Registry::Status::Ok);

    // The session layer reads the product as installed, from the cached package.
    QString cached;
    ASSERT_EQ(MsiProductStore::getProductInfo(product.productCode, QStringLiteral("LocalPackage"), cached), MsiResult::Success);
    EXPECT_NE(QFileInfo(cached).absoluteFilePath(), QFileInfo(msi).absoluteFilePath());
    QString why;
    EXPECT_TRUE(MsiInstallPackage::isPackageWithoutCabinet(cached, msi, &why)) << why.toStdString();
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openProduct(product.productCode, session), MsiResult::Success);
    ASSERT_EQ(MsiSession::sequence(session, QStringLiteral("InstallExecuteSequence")), MsiResult::Success);
    EXPECT_EQ(MsiSession::evaluateCondition(session, QStringLiteral("Installed AND !Main = 3 AND !Data = 3")), MsiCondition::True);
    QString path;
    EXPECT_EQ(MsiSession::getTargetPath(session, QStringLiteral("DataDir"), path), MsiResult::Success);
    EXPECT_EQ(KnownFolders::fromWindowsPath(path), folder + QLatin1String("/data"));
    MsiSession::close(session);

    // A second install of the same product repairs it and changes nothing here.
    EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(filesBelow(folder), installed);
    ASSERT_EQ(MsiInstaller::removeProduct(product.productCode, &error), MsiResult::Success) << error.toStdString();
}

// A File table name that would leave its folder fails the install before
// anything is written, and the product is not recorded.
TEST_F(MsiInstallerTest, FileNamesThatLeaveTheirFolderAreRefused)
{
    const char* names[] = {"..", "a/b", "..\\..\\evil.txt", "c:evil", "sub|../x"};
    int n = 0;
    for (const char* name : names) {
        ++n;
        const QString work = TestEnv::root() + QStringLiteral("/installer-hostile-%1").arg(n);
        const MsiInstallPackage::Product product{QStringLiteral("{B0000001-0000-4000-8000-00000000000%1}").arg(n), QStringLiteral("hostile%1").arg(n),
                                           QStringLiteral("Hostile %1").arg(n)};
        QString error;
        const QString msi = MsiInstallPackage::build(work, product, &error);
        ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
        ASSERT_TRUE(MsiTestPackage::tool(QStringLiteral("msibuild"),
                                         {msi, QStringLiteral("-q"),
                                          QStringLiteral("UPDATE `File` SET `FileName`='%1' WHERE `File`='OwnFile'").arg(QString::fromLatin1(name))},
                                         &error)
                        .isEmpty() || error.isEmpty())
            << error.toStdString();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiInstaller::InstallFailure) << name;
        EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), -1) << name;
        EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + QStringLiteral("/Hostile %1").arg(n))) << name;
        EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + QLatin1String("/evil.txt"))) << name;
    }
}

}  // namespace

namespace {

// Two products share a component (same component code, same file, same
// registry value): removing one leaves the shared parts and everything the
// other wrote; removing the second takes the rest, and what neither wrote
// stays throughout.
TEST_F(MsiInstallerTest, RemovalTakesWhatInstallWroteAndLeavesSharedComponents)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-shared");
    const QString suite = QStringLiteral("Common Suite");
    const MsiInstallPackage::Product first{QStringLiteral("{C0000001-0000-4000-8000-000000000001}"), QStringLiteral("first"), suite};
    const MsiInstallPackage::Product second{QStringLiteral("{C0000001-0000-4000-8000-000000000002}"), QStringLiteral("second"), suite};
    QString error;
    const QString firstMsi = MsiInstallPackage::build(work + QLatin1String("/1"), first, &error);
    ASSERT_FALSE(firstMsi.isEmpty()) << error.toStdString();
    const QString secondMsi = MsiInstallPackage::build(work + QLatin1String("/2"), second, &error);
    ASSERT_FALSE(secondMsi.isEmpty()) << error.toStdString();

    ASSERT_EQ(MsiInstaller::installPackage(firstMsi, {}, &error), MsiResult::Success) << error.toStdString();
    const QString folder = installFolder(first.productCode);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_EQ(MsiInstaller::installPackage(secondMsi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(installFolder(second.productCode), folder);
    // Not written by either product.
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/data/user-notes.txt"), "mine"));
    Registry hklm(Registry::Hive::LocalMachine);
    ASSERT_EQ(hklm.writeString(QStringLiteral("Software\\Melverin\\Other"), QStringLiteral("Keep"), QStringLiteral("yes")), Registry::Status::Ok);
    QString firstCache;
    MsiProductStore::getProductInfo(first.productCode, QStringLiteral("LocalPackage"), firstCache);
    ASSERT_TRUE(QFileInfo::exists(firstCache));

    const QStringList all{QStringLiteral("shared.dll"), QStringLiteral("first.exe"), QStringLiteral("second.exe"),
                          QStringLiteral("data/first-data.bin"), QStringLiteral("data/second-data.bin"), QStringLiteral("data/user-notes.txt")};
    QStringList sortedAll = all;
    sortedAll.sort();
    EXPECT_EQ(filesBelow(folder).keys(), sortedAll);

    QString text;
    quint32 number = 0;
    ASSERT_EQ(MsiInstaller::removeProduct(first.productCode, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiProductStore::queryProductState(first.productCode), -1);
    EXPECT_EQ(MsiProductStore::queryProductState(second.productCode), 5);
    EXPECT_FALSE(QFileInfo::exists(firstCache));
    QStringList left{QStringLiteral("data/second-data.bin"), QStringLiteral("data/user-notes.txt"), QStringLiteral("second.exe"), QStringLiteral("shared.dll")};
    EXPECT_EQ(filesBelow(folder).keys(), left);
    EXPECT_EQ(hklm.openKey(QStringLiteral("Software\\Melverin\\first")), Registry::Status::NotFound);
    EXPECT_EQ(hklm.readDWord(QStringLiteral("Software\\Melverin\\second"), QStringLiteral("Count"), number), Registry::Status::Ok);
    EXPECT_EQ(hklm.readString(QStringLiteral("Software\\Melverin\\Shared"), QStringLiteral("Path"), text), Registry::Status::Ok);
    // The second product still opens as installed.
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openProduct(second.productCode, session), MsiResult::Success);
    MsiSession::close(session);

    ASSERT_EQ(MsiInstaller::removeProduct(second.productCode, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiProductStore::queryProductState(second.productCode), -1);
    EXPECT_EQ(filesBelow(folder).keys(), QStringList{QStringLiteral("data/user-notes.txt")});
    EXPECT_EQ(hklm.openKey(QStringLiteral("Software\\Melverin\\second")), Registry::Status::NotFound);
    EXPECT_EQ(hklm.openKey(QStringLiteral("Software\\Melverin\\Shared")), Registry::Status::NotFound);
    EXPECT_EQ(hklm.readString(QStringLiteral("Software\\Melverin\\Other"), QStringLiteral("Keep"), text), Registry::Status::Ok);
    EXPECT_EQ(MsiInstaller::removeProduct(second.productCode, &error), MsiResult::UnknownProduct);

    // Folders the installs made go with the last product that holds them.
    ASSERT_TRUE(QDir(KnownFolders::programFiles()).removeRecursively());
    ASSERT_EQ(MsiInstaller::installPackage(firstMsi, {}, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(secondMsi, {}, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiInstaller::removeProduct(first.productCode, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiInstaller::removeProduct(second.productCode, &error), MsiResult::Success) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(KnownFolders::programFiles()));
}

}  // namespace

namespace {

// The end-of-transaction events of a product in the Application journal.
int transactionEvents(const QString& productCode)
{
    int count = 0;
    for (const QByteArray& line : TestEnv::readFile(EventLog::journalPath(QStringLiteral("Application"))).split('\n'))
        if (line.contains("<Provider Name=\"MsiInstaller\"/>") && line.contains("<EventID>1042</EventID>")
            && line.contains(productCode.toUtf8()))
            ++count;
    return count;
}

// Install, repair and removal each end with event 1042 naming the product;
// the removal of an unknown product writes none.
TEST_F(MsiInstallerTest, InstallAndRemovalEndWithTheTransactionEvent)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-event");
    const MsiInstallPackage::Product product{QStringLiteral("{D0000001-0000-4000-8000-000000000001}"), QStringLiteral("delta"),
                                       QStringLiteral("Delta Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    EXPECT_EQ(transactionEvents(product.productCode), 0);
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(transactionEvents(product.productCode), 1);
    EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << "a repair";
    EXPECT_EQ(transactionEvents(product.productCode), 2);
    ASSERT_EQ(MsiInstaller::removeProduct(product.productCode.toLower(), &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(transactionEvents(product.productCode), 3);
    EXPECT_EQ(MsiInstaller::removeProduct(product.productCode, &error), MsiResult::UnknownProduct);
    EXPECT_EQ(transactionEvents(product.productCode), 3);
}

}  // namespace

namespace {

// Links planted where the product's files and folders go are never written
// through: a link in a file's place is replaced by the file, a link in a
// folder's place fails the install, and what the links name stays as it was.
TEST_F(MsiInstallerTest, PlantedLinksAreNeverWrittenThrough)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-links");
    const QString outside = work + QLatin1String("/outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + QLatin1String("/victim.txt"), "untouched"));
    QString error;

    // A link in the place of a file.
    const MsiInstallPackage::Product fileProduct{QStringLiteral("{F0000001-0000-4000-8000-000000000001}"), QStringLiteral("golf"),
                                           QStringLiteral("Golf Suite")};
    const QString fileMsi = MsiInstallPackage::build(work + QLatin1String("/1"), fileProduct, &error);
    ASSERT_FALSE(fileMsi.isEmpty()) << error.toStdString();
    const QString golf = KnownFolders::programFiles() + QLatin1String("/Golf Suite");
    ASSERT_TRUE(QDir().mkpath(golf));
    ASSERT_TRUE(QFile::link(outside + QLatin1String("/victim.txt"), golf + QLatin1String("/golf.exe")));
    ASSERT_EQ(MsiInstaller::installPackage(fileMsi, {}, &error), MsiResult::Success) << error.toStdString();
    EXPECT_FALSE(QFileInfo(golf + QLatin1String("/golf.exe")).isSymLink());
    EXPECT_EQ(TestEnv::readFile(golf + QLatin1String("/golf.exe")).size(), 40000);
    EXPECT_EQ(TestEnv::readFile(outside + QLatin1String("/victim.txt")), QByteArray("untouched"));
    ASSERT_EQ(MsiInstaller::removeProduct(fileProduct.productCode, &error), MsiResult::Success) << error.toStdString();

    // A link in the place of a folder.
    const MsiInstallPackage::Product folderProduct{QStringLiteral("{F0000001-0000-4000-8000-000000000002}"), QStringLiteral("hotel"),
                                             QStringLiteral("Hotel Suite")};
    const QString folderMsi = MsiInstallPackage::build(work + QLatin1String("/2"), folderProduct, &error);
    ASSERT_FALSE(folderMsi.isEmpty()) << error.toStdString();
    const QString hotel = KnownFolders::programFiles() + QLatin1String("/Hotel Suite");
    ASSERT_TRUE(QDir().mkpath(hotel));
    ASSERT_TRUE(QFile::link(outside, hotel + QLatin1String("/data")));
    EXPECT_EQ(MsiInstaller::installPackage(folderMsi, {}, &error), MsiInstaller::InstallFailure);
    EXPECT_EQ(MsiProductStore::queryProductState(folderProduct.productCode), -1);
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("victim.txt")});
    // What the failed install had placed before is taken back.
    EXPECT_EQ(QDir(hotel).entryList(QDir::Files), QStringList());
    Registry hklm(Registry::Hive::LocalMachine);
    EXPECT_EQ(hklm.openKey(QStringLiteral("Software\\Melverin\\hotel")), Registry::Status::NotFound);
}

}  // namespace

namespace {

// While another holder owns the installer mutex an install waits at most
// the time-out and changes nothing; once it is free the install runs.
TEST_F(MsiInstallerTest, AnotherHolderOfTheInstallerMutexHoldsInstallsOff)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-mutex");
    const MsiInstallPackage::Product product{QStringLiteral("{F0000002-0000-4000-8000-000000000001}"), QStringLiteral("india"),
                                       QStringLiteral("India Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();

    std::promise<void> held, done;
    std::shared_future<void> finished = done.get_future().share();
    std::thread holder([&] {
        NamedMutex mutex;
        mutex.create(QString::fromLatin1(MsiInstaller::mutexName), false);
        mutex.wait(NamedMutex::Infinite);
        held.set_value();
        finished.wait();
        mutex.release();
    });
    held.get_future().wait();
    MsiInstaller::setMutexTimeout(200);
    EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiInstaller::AnotherInstallRunning);
    EXPECT_EQ(MsiInstaller::removeProduct(product.productCode, &error), MsiInstaller::AnotherInstallRunning);
    EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), -1);
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + QLatin1String("/India Suite")));
    done.set_value();
    holder.join();
    MsiInstaller::setMutexTimeout(-1);
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiInstaller::removeProduct(product.productCode, &error), MsiResult::Success) << error.toStdString();
}

}  // namespace

TEST_F(MsiInstallerTest, RemovalDoesNotFollowAFolderSwappedForALinkOfAnotherAccount)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-swapped");
    const QString outside = work + QLatin1String("/outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + QLatin1String("/data/india-data.bin"), "theirs"));
    QString error;
    const MsiInstallPackage::Product product{QStringLiteral("{F0000001-0000-4000-8000-000000000003}"), QStringLiteral("india"),
                                       QStringLiteral("India Suite")};
    const QString msi = MsiInstallPackage::build(work + QLatin1String("/1"), product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    const QString india = KnownFolders::programFiles() + QLatin1String("/India Suite");
    ASSERT_TRUE(QFile::exists(india + QLatin1String("/data/india-data.bin")));

    // The install folder becomes a link another account owns, to a folder of theirs.
    ASSERT_TRUE(QDir().rename(india, india + QLatin1String(" moved")));
    const QByteArray link = QFile::encodeName(india);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    MsiInstaller::removeProduct(product.productCode, &error);
    EXPECT_EQ(TestEnv::readFile(outside + QLatin1String("/data/india-data.bin")), QByteArray("theirs"));
    EXPECT_TRUE(QFileInfo::exists(outside + QLatin1String("/data")));
}
