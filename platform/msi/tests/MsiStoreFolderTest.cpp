#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiStoreFolder.h"
#include "msi/tests/MsiInstallPackage.h"
#include "roots/KnownFolders.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of another account: nothing of the installer may land in it.
QString othersFolder(const QString& path)
{
    QDir().mkpath(path);
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    return path;
}

bool isEmptyFolder(const QString& path) { return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(); }

// Each step of the path from the data folder down is a real folder of root
// that no other account may write.
void expectTrustedSteps(const QString& path)
{
    const QString base = KnownFolders::commonAppData();
    QString at = base;
    for (const QString& step : path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + step;
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &info), 0) << at.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << at.toStdString();
        EXPECT_EQ(info.st_uid, 0u) << at.toStdString();
        EXPECT_EQ(info.st_mode & 022, 0u) << at.toStdString();
    }
}

// A link to another account's folder, another account's folder, or a folder
// every account may write, planted at each step of the product store before
// an install: the install goes into folders of root made anew, the planted
// one is moved aside, and the other account's folder gets nothing.
TEST(MsiStoreFolderTest, PlantedLinksAndForeignFoldersInTheStoreAreMovedAside)
{
    ASSERT_NE(int(TestEnv::nobodyUid()), -1);
    const QString work = TestEnv::root() + QLatin1String("/store-planted");
    const QString store = QFileInfo(MsiProductStore::storeFile()).absolutePath();
    enum class Plant { LinkToOthers, OthersFolder, OpenFolder };
    struct Case {
        const char* name;
        QString step;
        Plant plant;
    };
    const Case cases[] = {
        {"a link for the installer's folder", KnownFolders::commonAppData() + QLatin1String("/quillary"), Plant::LinkToOthers},
        {"another account's store folder", store, Plant::OthersFolder},
        {"a store folder anyone may write", store, Plant::OpenFolder},
        {"a link for the package cache", MsiProductStoreWriter::packageCache(), Plant::LinkToOthers},
        {"another account's package cache", MsiProductStoreWriter::packageCache(), Plant::OthersFolder},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(KnownFolders::commonAppData() + QLatin1String("/quillary")).removeRecursively();
        QFile::remove(KnownFolders::commonAppData() + QLatin1String("/quillary"));
        QDir().mkpath(QFileInfo(c.step).absolutePath());
        const QString others = othersFolder(work + QStringLiteral("/others-%1").arg(n));
        if (c.plant == Plant::LinkToOthers) {
            ASSERT_EQ(::symlink(QFile::encodeName(others).constData(), QFile::encodeName(c.step).constData()), 0);
            EXPECT_EQ(::lchown(QFile::encodeName(c.step).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
        } else if (c.plant == Plant::OthersFolder) {
            othersFolder(c.step);
        } else {
            QDir().mkpath(c.step);
            EXPECT_EQ(::chmod(QFile::encodeName(c.step).constData(), 0777), 0);
        }

        QString error;
        const MsiInstallPackage::Product product{QStringLiteral("{F0000001-0000-4000-8000-0000000001%1}").arg(n, 2, 10, QLatin1Char('0')),
                                                 QStringLiteral("store%1").arg(n), QStringLiteral("Store Suite %1").arg(n)};
        const QString msi = MsiInstallPackage::build(work + QStringLiteral("/package-%1").arg(n), product, &error);
        ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
        ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();

        if (c.plant == Plant::LinkToOthers) EXPECT_TRUE(isEmptyFolder(others)) << "the installer wrote through the link";
        QDirIterator aside(QFileInfo(c.step).absolutePath(), {QFileInfo(c.step).fileName() + QLatin1String(".untrusted-*")},
                           QDir::AllEntries | QDir::System);
        ASSERT_TRUE(aside.hasNext()) << "the planted entry is moved aside";
        if (c.plant != Plant::LinkToOthers) EXPECT_TRUE(isEmptyFolder(aside.next())) << "the planted folder got the installer's files";
        expectTrustedSteps(store);
        expectTrustedSteps(MsiProductStoreWriter::packageCache());
        EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), 5);
        EXPECT_EQ(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).size(), 1);
        EXPECT_TRUE(QDir(store).entryList({QStringLiteral("staging-*")}, QDir::Dirs).isEmpty()) << "no staging folder stays";
        MsiInstaller::removeProduct(product.productCode, &error);
        ++n;
    }
}

// Staging folders are private, new and removed with what they hold, through
// the store folder's descriptor.
TEST(MsiStoreFolderTest, StagingFoldersArePrivateAndNew)
{
    QString error;
    const DirectoryHandle store = MsiStoreFolder::openStore(&error);
    ASSERT_TRUE(store.isValid()) << error.toStdString();
    QString first, second;
    const DirectoryHandle a = MsiStoreFolder::makeStaging(store, first, &error);
    const DirectoryHandle b = MsiStoreFolder::makeStaging(store, second, &error);
    ASSERT_TRUE(a.isValid() && b.isValid()) << error.toStdString();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(QLatin1String("staging-")));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(store.pathOf(first)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// An install, a repair and a removal each open the store from the top once,
// handing the open folder to the package cache, the staging folder and the
// record, instead of walking the steps again for each.
TEST(MsiStoreFolderTest, EachTransactionOpensTheStoreOnce)
{
    QString error;
    const MsiInstallPackage::Product product{QStringLiteral("{F0000002-0000-4000-8000-000000000001}"), QStringLiteral("walked"),
                                             QStringLiteral("Walked Suite")};
    const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/store-walks"), product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    struct Step {
        const char* what;
        std::function<uint32_t()> run;
    };
    const Step steps[] = {
        {"an install", [&] { return MsiInstaller::installPackage(msi, {}, &error); }},
        {"a repair", [&] { return MsiInstaller::installPackage(msi, {}, &error); }},
        {"a removal", [&] { return MsiInstaller::removeProduct(product.productCode, &error); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = MsiStoreFolder::storeOpenings();
        ASSERT_EQ(step.run(), MsiResult::Success) << error.toStdString();
        EXPECT_EQ(MsiStoreFolder::storeOpenings() - before, 1u);
    }
    EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty()) << "the removal dropped the cached package";
}

}  // namespace

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Installers starting together over one planted folder: one moves it
// aside, and every one of them gets the store made anew.
TEST(MsiStoreFolderTest, InstallersStartingTogetherAllGetTheStore)
{
    const QString store = QFileInfo(MsiProductStore::storeFile()).absolutePath();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QDir(KnownFolders::commonAppData() + QLatin1String("/quillary")).removeRecursively();
        QDir().mkpath(store);
        ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0777), 0);
        std::atomic<int> waiting{8};
        std::atomic<int> opened{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                --waiting;
                while (waiting > 0) std::this_thread::yield();
                if (MsiStoreFolder::openStore().isValid()) ++opened;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(opened, 8);
        expectTrustedSteps(store);
    }
}

}  // namespace

namespace {

// The store folder a transaction opened, swapped while the transaction holds
// it for a folder of another account at the same path: the record and the
// removal of a product, which write products.ini by its path, refuse to, and
// nothing of the installer lands in the other account's folder.
TEST(MsiStoreFolderTest, ARecordIsNotWrittenIntoAStoreFolderSwappedSinceItWasOpened)
{
    ASSERT_NE(int(TestEnv::nobodyUid()), -1);
    const QString store = QFileInfo(MsiProductStore::storeFile()).absolutePath();
    const QString code = QStringLiteral("{F0000003-0000-4000-8000-000000000001}");
    const QList<QPair<QString, QString>> values{{QStringLiteral("ProductName"), QStringLiteral("Swapped Suite")}};
    QDir(KnownFolders::commonAppData() + QLatin1String("/quillary")).removeRecursively();
    QString error;
    {
        const DirectoryHandle held = MsiStoreFolder::openStore(&error);
        ASSERT_TRUE(held.isValid()) << error.toStdString();
        EXPECT_TRUE(MsiProductStoreWriter::recordProduct(held, code, values, &error)) << error.toStdString();
        EXPECT_EQ(MsiProductStore::queryProductState(code), 5) << "the unchanged store takes the record";
        EXPECT_TRUE(MsiProductStoreWriter::forgetProduct(held, code, &error)) << error.toStdString();
    }
    const DirectoryHandle held = MsiStoreFolder::openStore(&error);
    ASSERT_TRUE(held.isValid()) << error.toStdString();
    ASSERT_TRUE(QDir().rename(store, store + QLatin1String(".moved")));
    othersFolder(store);
    EXPECT_FALSE(MsiProductStoreWriter::recordProduct(held, code, values, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(MsiProductStoreWriter::forgetProduct(held, code, &error));
    EXPECT_TRUE(isEmptyFolder(store)) << "the installer wrote into the other account's folder: "
                                      << QDir(store).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    QDir(store).removeRecursively();
}

}  // namespace
