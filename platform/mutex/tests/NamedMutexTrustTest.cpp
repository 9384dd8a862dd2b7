// Mutexes of other accounts: who may use them, and who is trusted as their
// owner. Needs root, to run the helper as another account.
#include "mutex/NamedMutex.h"

#include "mutex/MutexNames.h"
#include "roots/KnownFolders.h"

#include "MutexDriver.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Error = NamedMutex::Error;
using WaitResult = NamedMutex::WaitResult;

constexpr int kOtherUid = 23456;
constexpr int kThirdUid = 23457;
const QString kName = QStringLiteral("Global\\_SERVICEIDLEMUTEX_{BEC5458F-91DA-40B9-BE7F-3BF07D13C077}");

uid_t fileOwner(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class MutexTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
        // The shared folder as the service would leave it, and a way down to it
        // for other accounts through the test's private temporary folders.
        MutexNames::Place place;
        ASSERT_TRUE(MutexNames::placeOf(kName, place));
        ASSERT_TRUE(MutexNames::ensureFolder(place));
        QString folder = KnownFolders::runFolder();
        const QString top = QFileInfo(TestEnv::root()).absolutePath();
        for (; folder.startsWith(top); folder = QFileInfo(folder).absolutePath()) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
    }
};

TEST_F(MutexTrustTest, OtherAccountsMutexIsRefusedUnlessTrusted) {
    MutexDriver other(kOtherUid);
    ASSERT_EQ(other.send("create " + kName + " 1"), "new");
    ASSERT_EQ(other.send("owner"), QString::number(kOtherUid));
    EXPECT_EQ(fileOwner(NamedMutex::filePathFor(kName)), static_cast<uid_t>(kOtherUid));

    NamedMutex service;
    EXPECT_EQ(service.create(kName, true, MutexTrust::callerAndRoot()), Error::OwnedByUntrustedUser);
    EXPECT_FALSE(service.isOpen());
    EXPECT_EQ(service.open(kName, MutexTrust::callerAndRoot()), Error::OwnedByUntrustedUser);

    MutexDriver third(kThirdUid);
    EXPECT_EQ(third.send("create " + kName + " 1"), "error 3");
    EXPECT_EQ(third.send("open " + kName + " " + QString::number(kOtherUid)), "opened");

    NamedMutex lenient;
    ASSERT_EQ(lenient.create(kName, true, MutexTrust::anyOwner()), Error::None);
    EXPECT_TRUE(lenient.alreadyExisted());
    EXPECT_EQ(lenient.ownerUid(), static_cast<uid_t>(kOtherUid));
    NamedMutex named;
    EXPECT_EQ(named.open(kName, MutexTrust::owner(kOtherUid)), Error::None);
}

TEST_F(MutexTrustTest, OtherAccountsMayWaitForAndOwnRootsMutex) {
    NamedMutex service;
    ASSERT_EQ(service.create(kName, true), Error::None);
    MutexDriver other(kOtherUid);
    ASSERT_EQ(other.send("open " + kName), "opened");  // root is trusted by everyone
    ASSERT_EQ(other.send("owner"), "0");
    EXPECT_EQ(other.send("wait 0"), "timedout");
    EXPECT_EQ(other.send("release"), "error 5");
    ASSERT_EQ(service.release(), Error::None);
    EXPECT_EQ(other.send("wait 20000"), "acquired");
    EXPECT_EQ(service.wait(0), WaitResult::TimedOut);
}

TEST_F(MutexTrustTest, FileLeftByAnotherAccountIsReplacedByRoot) {
    MutexDriver other(kOtherUid);
    ASSERT_EQ(other.send("create " + kName + " 1"), "new");
    other.kill();
    ASSERT_TRUE(QFile::exists(NamedMutex::filePathFor(kName)));  // left behind, owned by that account

    NamedMutex service;
    ASSERT_EQ(service.create(kName, true), Error::None);
    EXPECT_FALSE(service.alreadyExisted());
    EXPECT_EQ(service.ownerUid(), 0u);
    EXPECT_EQ(fileOwner(NamedMutex::filePathFor(kName)), 0u);
}

TEST_F(MutexTrustTest, AccountCannotPassOffRootsLeftFileAsItsOwnMutex) {
    {
        MutexDriver rootHolder;
        ASSERT_EQ(rootHolder.send("create " + kName + " 1"), "new");
        rootHolder.kill();
    }
    ASSERT_EQ(fileOwner(NamedMutex::filePathFor(kName)), 0u);
    MutexDriver other(kOtherUid);
    EXPECT_EQ(other.send("create " + kName + " 1"), "error 4");
    EXPECT_EQ(other.send("open " + kName), "error 2");
    // Root itself takes the name over again.
    NamedMutex service;
    ASSERT_EQ(service.create(kName, true), Error::None);
    EXPECT_FALSE(service.alreadyExisted());
}

TEST_F(MutexTrustTest, LocalNamesAreSeparatePerAccount) {
    NamedMutex mine;
    ASSERT_EQ(mine.create("Local\\session", true), Error::None);
    MutexDriver other(kOtherUid);
    EXPECT_EQ(other.send("create Local\\session 1"), "new");
    EXPECT_EQ(other.send("owner"), QString::number(kOtherUid));
}

TEST_F(MutexTrustTest, ForeignPerUserFolderIsRefused) {
    MutexNames::Place place;
    ASSERT_TRUE(MutexNames::placeOf("mine", place));
    ASSERT_TRUE(QDir().mkpath(place.folder));
    ASSERT_EQ(::chown(QFile::encodeName(place.folder).constData(), kOtherUid, kOtherUid), 0);
    NamedMutex mutex;
    EXPECT_EQ(mutex.create("mine", true), Error::AccessDenied);
    ASSERT_EQ(::chown(QFile::encodeName(place.folder).constData(), 0, 0), 0);
    EXPECT_EQ(mutex.create("mine", true), Error::None);
}

}  // namespace
