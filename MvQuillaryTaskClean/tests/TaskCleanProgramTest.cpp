// The task cleaner run as a process over a task folder the test writes.
#include "Logging.h"
#include "TaskCleaner.h"
#include "TestEnv.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"
#include "tasks/TaskFolder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray local(const QString& path) {
    return path.toLocal8Bit();
}

QString logPath() {
    return Logging::defaultLogFolder() + QStringLiteral("/MvQuillaryTaskClean.log");
}

// Debug lines are written only when the log's level file asks for them.
void logAtDebug() {
    ASSERT_TRUE(TestEnv::writeFile(Logging::defaultLogFolder() + QStringLiteral("/LogLevel.ini"), "[default]\nLevel=Debug\n"));
}

TestEnv::ProcessResult runCleaner(const QStringList& args = {}) {
    return TestEnv::run(TestEnv::binDir() + QStringLiteral("/MvQuillaryTaskClean"), args, 30000);
}

void addTask(TaskFolder& folder, const QString& name, bool hidden = false) {
    ScheduledTask task;
    task.command = QStringLiteral("/opt/quillary/MvQuillarySvc");
    task.hidden = hidden;
    ASSERT_EQ(folder.registerTask(name, task), TaskFolder::Status::Ok) << folder.errorString().toStdString();
}

// The all-users entry as the shortcut program writes it.
void makeShortcut() {
    Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
    ASSERT_EQ(hklm.writeString(QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary"), QStringLiteral("Location"),
                               QStringLiteral("C:\\Q\\")),
              Registry::Status::Ok);
    ASSERT_TRUE(TestEnv::writeFile(KnownFolders::systemDrive() + QStringLiteral("/Q/MelverinTrellium"), "#!/bin/sh\n"));
    const TestEnv::ProcessResult made = TestEnv::run(TestEnv::binDir() + QStringLiteral("/MvQuillaryShortcut"), {});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(TaskCleaner::shortcutPath()));
}

QStringList entriesOf(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

TEST(TaskCleanProgramTest, RemovesOnlyTheSuitesTasksOfTheTopFolderAndTheShortcut) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    for (const char* name : {"Melverin-Quillary-Check", "Melverin-Quillary", "melverin-quillary", "X-Melverin-Quillary",
                             "Other task", "Melverin-QuillaryUpdate"})
        addTask(folder, QString::fromLatin1(name));
    addTask(folder, QStringLiteral("Melverin-Quillary-Hidden"), true);
    // Entries named like the suite's tasks that are not tasks.
    const QString p = folder.path() + QLatin1Char('/');
    const QString outside = TestEnv::root() + QStringLiteral("/outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + QStringLiteral("/Melverin-Quillary-Victim"), R"({"command":"/bin/x"})"));
    ASSERT_EQ(::symlink(local(outside + QStringLiteral("/Melverin-Quillary-Victim")).constData(),
                        local(p + QStringLiteral("Melverin-Quillary-Link")).constData()), 0);
    ASSERT_EQ(::symlink(local(outside).constData(), local(p + QStringLiteral("Melverin-Quillary-FolderLink")).constData()), 0);
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("Melverin-Quillary-Folder/Melverin-Quillary-Inner"), R"({"command":"/bin/x"})"));
    ASSERT_EQ(::mkfifo(local(p + QStringLiteral("Melverin-Quillary-Fifo")).constData(), 0644), 0);
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("Melverin-Quillary-Damaged"), "{\"command\""));
    if (::geteuid() == 0) {
        ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("Melverin-Quillary-Nobody"), R"({"command":"/bin/x"})"));
        ASSERT_EQ(::chown(local(p + QStringLiteral("Melverin-Quillary-Nobody")).constData(), TestEnv::nobodyUid(),
                          TestEnv::nobodyGid()), 0);
    }
    makeShortcut();
    logAtDebug();

    const TestEnv::ProcessResult result = runCleaner();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();

    QStringList kept = {"melverin-quillary", "X-Melverin-Quillary", "Other task", "Melverin-Quillary-Hidden",
                        "Melverin-Quillary-Link", "Melverin-Quillary-FolderLink", "Melverin-Quillary-Folder",
                        "Melverin-Quillary-Fifo", "Melverin-Quillary-Damaged"};
    if (::geteuid() == 0) kept << "Melverin-Quillary-Nobody";
    kept.sort();
    EXPECT_EQ(entriesOf(folder.path()), kept);
    EXPECT_TRUE(QFileInfo::exists(p + QStringLiteral("Melverin-Quillary-Folder/Melverin-Quillary-Inner")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/Melverin-Quillary-Victim")));
    EXPECT_FALSE(QFileInfo::exists(TaskCleaner::shortcutPath()));

    const QString log = QString::fromUtf8(TestEnv::readFile(logPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("Number of Tasks : 6"))) << log.toStdString();
    for (const char* name : {"Melverin-Quillary-Check", "Melverin-Quillary", "melverin-quillary", "Melverin-QuillaryUpdate"})
        EXPECT_TRUE(log.contains(QStringLiteral("Task Name: %1").arg(QLatin1String(name)))) << name;
    EXPECT_FALSE(log.contains(QStringLiteral("Task Name: Melverin-Quillary-Hidden")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted the task Melverin-Quillary-Check")));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot get the registered task item: Melverin-Quillary-Link: a link")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted the shortcut ")));
}

TEST(TaskCleanProgramTest, NoTasksIsLoggedAndTheShortcutIsStillRemoved) {
    for (bool makeFolder : {false, true}) {
        SCOPED_TRACE(makeFolder ? "empty folder" : "no folder");
        if (makeFolder) ASSERT_EQ(TaskFolder().create(), TaskFolder::Status::Ok);
        makeShortcut();
        QFile::remove(logPath());
        const TestEnv::ProcessResult result = runCleaner();
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(TaskCleaner::shortcutPath()));
        const QString log = QString::fromUtf8(TestEnv::readFile(logPath()));
        EXPECT_TRUE(log.contains(QStringLiteral("No Tasks are currently running"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR"))) << log.toStdString();
    }
}

TEST(TaskCleanProgramTest, AMissingShortcutIsNoError) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    addTask(folder, QStringLiteral("Melverin-Quillary-Check"));
    const TestEnv::ProcessResult result = runCleaner();
    EXPECT_EQ(result.exitCode, 0);
    const QString log = QString::fromUtf8(TestEnv::readFile(logPath()));
    EXPECT_FALSE(log.contains(QStringLiteral("ERROR"))) << log.toStdString();
    EXPECT_TRUE(entriesOf(folder.path()).isEmpty());
}

TEST(TaskCleanProgramTest, ALinkOnTheShortcutsWayIsNotFollowed) {
    const QString outside = TestEnv::root() + QStringLiteral("/outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + QStringLiteral("/Melverin Quillary/Melverin Quillary.desktop"), "keep"));
    ASSERT_TRUE(QDir().mkpath(KnownFolders::commonPrograms()));
    ASSERT_EQ(::symlink(local(outside).constData(), local(KnownFolders::commonPrograms() + QStringLiteral("/Melverin")).constData()), 0);
    const TestEnv::ProcessResult result = runCleaner();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(TestEnv::readFile(outside + QStringLiteral("/Melverin Quillary/Melverin Quillary.desktop")), QByteArray("keep"));
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(logPath())).contains(QStringLiteral("Cannot open the shortcut's folder")));
}

TEST(TaskCleanProgramTest, AFolderThatIsNotRootsOrIsALinkIsLeftAlone) {
    const QString elsewhere = TestEnv::root() + QStringLiteral("/elsewhere");
    TaskFolder there(elsewhere);
    ASSERT_EQ(there.create(), TaskFolder::Status::Ok);
    addTask(there, QStringLiteral("Melverin-Quillary-Check"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(TaskFolder::defaultPath()).absolutePath()));
    ASSERT_EQ(::symlink(local(elsewhere).constData(), local(TaskFolder::defaultPath()).constData()), 0);
    EXPECT_EQ(runCleaner().exitCode, 0);
    EXPECT_EQ(entriesOf(elsewhere), QStringList{"Melverin-Quillary-Check"});
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(logPath())).contains(QStringLiteral("Cannot get Root Folder pointer")));

    if (::geteuid() != 0) return;
    // The folder itself handed to another account: its tasks are that account's.
    ASSERT_EQ(::unlink(local(TaskFolder::defaultPath()).constData()), 0);
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    addTask(folder, QStringLiteral("Melverin-Quillary-Check"));
    ASSERT_EQ(::chown(local(folder.path()).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    QFile::remove(logPath());
    EXPECT_EQ(runCleaner().exitCode, 0);
    EXPECT_EQ(entriesOf(folder.path()), QStringList{"Melverin-Quillary-Check"});
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(logPath())).contains(QStringLiteral("Cannot get Root Folder pointer")));
}

TEST(TaskCleanProgramTest, AnotherAccountCanNeitherPlantNorRemoveRootsTasks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
    TestEnv::openRootToOthers();
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    addTask(folder, QStringLiteral("Melverin-Quillary-Check"));
    const QString nobodyHome = TestEnv::root() + QStringLiteral("/nobody-home");
    ASSERT_TRUE(QDir().mkpath(nobodyHome));
    ASSERT_EQ(::chown(local(nobodyHome).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    auto asNobody = [&](const QStringList& command) {
        QStringList args = {QStringLiteral("--reuid=%1").arg(TestEnv::nobodyUid()), QStringLiteral("--regid=%1").arg(TestEnv::nobodyGid()),
                            QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/env"), QStringLiteral("HOME=") + nobodyHome,
                            QStringLiteral("XDG_DATA_HOME=") + nobodyHome + QStringLiteral("/data"),
                            QStringLiteral("XDG_CONFIG_HOME=") + nobodyHome + QStringLiteral("/config")};
        return TestEnv::run(QStringLiteral("/usr/bin/setpriv"), args + command, 30000);
    };
    const TestEnv::ProcessResult plant =
        asNobody({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo '{\"command\":\"/bin/x\"}' > '%1/Melverin-Quillary-Planted'").arg(folder.path())});
    EXPECT_NE(plant.exitCode, 0);
    const TestEnv::ProcessResult clean = asNobody({TestEnv::binDir() + QStringLiteral("/MvQuillaryTaskClean")});
    EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    EXPECT_EQ(entriesOf(folder.path()), QStringList{"Melverin-Quillary-Check"});
    const QString log = QString::fromUtf8(TestEnv::readFile(nobodyHome + QStringLiteral("/data/Melverin/.MlvnQuillary/Log/MvQuillaryTaskClean.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot delete the task Melverin-Quillary-Check"))) << log.toStdString();
}

TEST(TaskCleanProgramTest, ArgumentsAreRefused) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    addTask(folder, QStringLiteral("Melverin-Quillary-Check"));
    const TestEnv::ProcessResult result = runCleaner({QStringLiteral("now")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("takes no arguments"));
    EXPECT_EQ(entriesOf(folder.path()), QStringList{"Melverin-Quillary-Check"});
}
