#include "AsUser.h"
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "sessions/SessionTable.h"
#include "users/UserInfo.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

class AsUserTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::instance().init(TestEnv::root() + "/log", TRACE); }

    static void sessionOf(const QString& user) {
        const QString path = TestEnv::root() + "/sessions.json";
        TestEnv::writeFile(path, QStringLiteral(R"([{"id": "c1", "user": "%1", "seat": "seat0", "state": "active"}])")
                                     .arg(user)
                                     .toUtf8());
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    }
    static QString keyOf(const QString& user) { return UserInfo::domainName() + "-" + user; }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

    static QString sharedFolder() {
        const QString root = TestEnv::root();
        chmod(QFileInfo(root).absolutePath().toLocal8Bit().constData(), 0711);
        chmod(root.toLocal8Bit().constData(), 0711);
        QDir().mkpath(root + "/shared");
        chmod((root + "/shared").toLocal8Bit().constData(), 01777);
        return root + "/shared";
    }
};

}  // namespace

TEST_F(AsUserTest, ActsAsTheSessionsUserForItsScope) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    sessionOf("nobody");
    const QString folder = sharedFolder();
    // The log is opened for every line: let the impersonated thread append too.
    Logging::instance().init(folder, TRACE);
    ASSERT_TRUE(TestEnv::writeFile(Logging::instance().getLoggingFilePath(), ""));
    chmod(Logging::instance().getLoggingFilePath().toLocal8Bit().constData(), 0666);
    {
        // The domain (a host name) in another case names the same account.
        MvQuillarySvcUtil::AsUser asUser(UserInfo::domainName().toUpper() + "-nobody");
        ASSERT_TRUE(asUser.isImpersonating()) << log().constData();
        EXPECT_EQ(TestEnv::ownerOfNewFile(folder + "/inside"), 65534);
        MvQuillarySvcUtil::logCurrentUserName();
    }
    // Read back as root: the log is readable by the service's account only.
    EXPECT_TRUE(log().contains("logCurrentUserName: current user is nobody"));
    EXPECT_EQ(TestEnv::ownerOfNewFile(folder + "/after"), 0);
    EXPECT_FALSE(log().contains("RevertToSelf failed"));
}

TEST_F(AsUserTest, AUserWithoutSessionLeavesTheThreadAsItWas) {
    sessionOf("root");
    const uid_t before = geteuid();
    {
        MvQuillarySvcUtil::AsUser asUser("corp-absent");
        EXPECT_FALSE(asUser.isImpersonating());
        EXPECT_EQ(TestEnv::ownerOfNewFile(TestEnv::root() + "/file"), static_cast<long>(before));
    }
    EXPECT_TRUE(log().contains("AsUser::AsUser: ActAsUser failed with error code (4294967295)"));
}

TEST_F(AsUserTest, WithoutRootAnotherAccountCannotBeTaken) {
    if (geteuid() == 0) GTEST_SKIP() << "runs as root";
    sessionOf("root");
    MvQuillarySvcUtil::AsUser asUser(keyOf("root"));
    EXPECT_FALSE(asUser.isImpersonating());
    EXPECT_TRUE(log().contains("AsUser::AsUser: ActAsUser failed with error code (1)"));  // EPERM
}
