#include "syscomp/CUpdateServiceGuard.h"
#include "wuctl/FileServiceControlManager.h"

#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class CUpdateServiceGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = TestEnv::root() + QStringLiteral("/services-guard.json");
        QFile::remove(CUpdateServiceGuard::StatePath());
    }
    void TearDown() override { QFile::remove(CUpdateServiceGuard::StatePath()); }
    void write(const QByteArray& json) { ASSERT_TRUE(TestEnv::writeFile(m_file, json)); }
    int state(const char* name)
    {
        return QJsonDocument::fromJson(TestEnv::readFile(m_file)).object().value(QLatin1String(name)).toObject()
            .value(QStringLiteral("state")).toInt();
    }
    std::shared_ptr<FileServiceControlManager> manager() { return std::make_shared<FileServiceControlManager>(m_file); }
    QString m_file;
};

TEST_F(CUpdateServiceGuardTest, TheStateIsSavedBeforeTheStopAndDroppedAtTheRestore)
{
    write(R"({"wuauserv": {"state": 4, "dependents": ["bits", "idle"]}, "bits": {"state": 4}, "idle": {"state": 1}})");
    {
        CUpdateServiceGuard guard(manager());
        ASSERT_TRUE(guard.Stop());
        EXPECT_EQ(state("wuauserv"), 1);
        EXPECT_EQ(state("bits"), 1);
        const QJsonObject saved = QJsonDocument::fromJson(TestEnv::readFile(CUpdateServiceGuard::StatePath())).object();
        EXPECT_TRUE(saved.value(QStringLiteral("wasRunning")).toBool());
        EXPECT_EQ(saved.value(QStringLiteral("dependents")).toVariant().toStringList(), QStringList{"bits"});
    }
    EXPECT_EQ(state("wuauserv"), 4);
    EXPECT_EQ(state("bits"), 4);
    EXPECT_EQ(state("idle"), 1);
    EXPECT_FALSE(QFile::exists(CUpdateServiceGuard::StatePath()));
}

// A setup killed while the service is stopped: the next session finds the
// saved state and starts the service and its dependants again.
TEST_F(CUpdateServiceGuardTest, AKilledSetupLeavesTheServiceAsItFoundItAtTheNextStart)
{
    write(R"({"wuauserv": {"state": 4, "dependents": ["bits"]}, "bits": {"state": 4}})");
    const pid_t child = ::fork();
    if (child == 0) {
        auto* guard = new CUpdateServiceGuard(manager());
        guard->Stop();
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(state("wuauserv"), 1) << "the killed setup left it stopped";
    ASSERT_EQ(state("bits"), 1);
    ASSERT_TRUE(QFile::exists(CUpdateServiceGuard::StatePath()));

    CUpdateServiceGuard next(manager());
    EXPECT_TRUE(next.RecoverLeftState());
    EXPECT_EQ(state("wuauserv"), 4);
    EXPECT_EQ(state("bits"), 4);
    EXPECT_FALSE(QFile::exists(CUpdateServiceGuard::StatePath()));
    EXPECT_FALSE(next.RecoverLeftState()) << "recovered once";
}

TEST_F(CUpdateServiceGuardTest, AServiceThatWasStoppedIsNotStartedByTheRecovery)
{
    write(R"({"wuauserv": {"state": 1}})");
    const pid_t child = ::fork();
    if (child == 0) {
        auto* guard = new CUpdateServiceGuard(manager());
        guard->Stop();
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    CUpdateServiceGuard next(manager());
    EXPECT_TRUE(next.RecoverLeftState());
    EXPECT_EQ(state("wuauserv"), 1);
    EXPECT_FALSE(QFile::exists(CUpdateServiceGuard::StatePath()));
}

TEST_F(CUpdateServiceGuardTest, DamagedOrForeignStateFilesAreDroppedUnused)
{
    write(R"({"wuauserv": {"state": 1}})");
    for (const QByteArray& text : {QByteArray("not json"), QByteArray(R"({"service":"other","wasRunning":true})"),
                                   QByteArray(200000, '[')}) {
        ASSERT_TRUE(TestEnv::writeFile(CUpdateServiceGuard::StatePath(), text));
        CUpdateServiceGuard guard(manager());
        EXPECT_FALSE(guard.RecoverLeftState());
        EXPECT_EQ(state("wuauserv"), 1);
        EXPECT_FALSE(QFile::exists(CUpdateServiceGuard::StatePath()));
    }
}

// A state file in a folder another account may write is not acted on: the
// services it names stay as they are.
TEST_F(CUpdateServiceGuardTest, AStateInAFolderOthersMayWriteStartsNothing)
{
    write(R"({"wuauserv": {"state": 1, "dependents": ["bits"]}, "bits": {"state": 1}})");
    const QString folder = QFileInfo(CUpdateServiceGuard::StatePath()).absolutePath();
    ASSERT_TRUE(TestEnv::writeFile(CUpdateServiceGuard::StatePath(),
                                   R"({"service":"wuauserv","wasRunning":true,"dependents":["bits"]})"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    CUpdateServiceGuard guard(manager());
    EXPECT_FALSE(guard.RecoverLeftState());
    EXPECT_EQ(state("wuauserv"), 1);
    EXPECT_EQ(state("bits"), 1);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
}

}  // namespace
