#include "tasks/TaskFile.h"
#include "tasks/TaskFolder.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ScheduledTask sampleTask(const QString& command = QStringLiteral("/opt/quillary/MvQuillarySvc")) {
    ScheduledTask task;
    task.command = command;
    task.schedule = QStringLiteral("logon");
    return task;
}

QStringList namesOf(const QList<TaskFolder::Entry>& entries) {
    QStringList names;
    for (const auto& e : entries) names << e.name;
    return names;
}

QByteArray local(const QString& path) {
    return path.toLocal8Bit();
}

}  // namespace

TEST(TaskFolderTest, LivesUnderTheRoot) {
    EXPECT_EQ(TaskFolder::defaultPath(), TestEnv::root() + QStringLiteral("/var/lib/quillary/tasks"));
    EXPECT_EQ(TaskFolder().path(), TaskFolder::defaultPath());
}

TEST(TaskFolderTest, RegistersListsReadsAndDeletesTasks) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok) << folder.errorString().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(local(folder.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(folder.registerTask(QStringLiteral("B task"), sampleTask()), TaskFolder::Status::Ok);
    ASSERT_EQ(folder.registerTask(QStringLiteral("A task"), sampleTask(QStringLiteral("/bin/a"))), TaskFolder::Status::Ok);
    ScheduledTask hidden = sampleTask();
    hidden.hidden = true;
    ASSERT_EQ(folder.registerTask(QStringLiteral("Hidden"), hidden), TaskFolder::Status::Ok);
    // Registering again replaces the task whole.
    ASSERT_EQ(folder.registerTask(QStringLiteral("A task"), sampleTask(QStringLiteral("/bin/a2"))), TaskFolder::Status::Ok);

    QList<TaskFolder::Entry> entries;
    ASSERT_EQ(folder.tasks(entries, false), TaskFolder::Status::Ok);
    EXPECT_EQ(namesOf(entries), (QStringList{"A task", "B task"}));
    EXPECT_EQ(entries.first().task.command, QStringLiteral("/bin/a2"));
    ASSERT_EQ(folder.tasks(entries, true), TaskFolder::Status::Ok);
    EXPECT_EQ(namesOf(entries), (QStringList{"A task", "B task", "Hidden"}));

    ScheduledTask read;
    ASSERT_EQ(folder.readTask(QStringLiteral("B task"), read), TaskFolder::Status::Ok);
    EXPECT_EQ(read, sampleTask());
    EXPECT_EQ(folder.deleteTask(QStringLiteral("B task")), TaskFolder::Status::Ok);
    EXPECT_EQ(folder.deleteTask(QStringLiteral("B task")), TaskFolder::Status::NotFound);
    EXPECT_EQ(folder.readTask(QStringLiteral("B task"), read), TaskFolder::Status::NotFound);
    // No temporary files are left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"A task", "Hidden"}));
}

TEST(TaskFolderTest, NamesThatAreNotTaskNamesAreRefused) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".hidden"),
                                QStringLiteral("a/b"), QStringLiteral("../escape"), QStringLiteral("a\\b"),
                                QStringLiteral("line\nfeed"), QString(201, QLatin1Char('n'))}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(TaskFolder::isValidName(name));
        EXPECT_EQ(folder.registerTask(name, sampleTask()), TaskFolder::Status::InvalidName);
        EXPECT_EQ(folder.deleteTask(name), TaskFolder::Status::InvalidName);
    }
    EXPECT_FALSE(QFileInfo::exists(TestEnv::root() + QStringLiteral("/var/lib/quillary/escape")));
}

TEST(TaskFolderTest, EntriesThatAreNotTaskFilesAreSkippedAndNeverRemovedOrFollowed) {
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    const QString outside = TestEnv::root() + QStringLiteral("/outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + QStringLiteral("/victim"), R"({"command":"/bin/victim"})"));
    const QString p = folder.path() + QLatin1Char('/');
    ASSERT_EQ(::symlink(local(outside + QStringLiteral("/victim")).constData(), local(p + QStringLiteral("link")).constData()), 0);
    ASSERT_EQ(::symlink(local(outside).constData(), local(p + QStringLiteral("dirlink")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(p + QStringLiteral("sub")));
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("sub/inner"), R"({"command":"/bin/inner"})"));
    ASSERT_EQ(::mkfifo(local(p + QStringLiteral("fifo")).constData(), 0644), 0);
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("damaged"), "{\"command\":"));
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("huge"), QByteArray(TaskFile::kMaxBytes + 1, ' ')));
    ASSERT_TRUE(TestEnv::writeFile(p + QStringLiteral("good"), R"({"command":"/bin/good"})"));

    QList<TaskFolder::Entry> entries;
    QStringList skipped;
    ASSERT_EQ(folder.tasks(entries, true, &skipped), TaskFolder::Status::Ok);
    EXPECT_EQ(namesOf(entries), QStringList{"good"});
    EXPECT_EQ(skipped.size(), 6) << skipped.join('\n').toStdString();

    struct Case {
        const char* name;
        TaskFolder::Status status;
    };
    for (const Case& c : {Case{"link", TaskFolder::Status::NotATask}, Case{"dirlink", TaskFolder::Status::NotATask},
                          Case{"sub", TaskFolder::Status::NotATask}, Case{"fifo", TaskFolder::Status::NotATask}}) {
        SCOPED_TRACE(c.name);
        ScheduledTask task;
        EXPECT_EQ(folder.readTask(QString::fromLatin1(c.name), task), c.status);
        EXPECT_EQ(folder.deleteTask(QString::fromLatin1(c.name)), c.status);
        EXPECT_EQ(folder.registerTask(QString::fromLatin1(c.name), sampleTask()), c.status);
    }
    EXPECT_EQ(TestEnv::readFile(outside + QStringLiteral("/victim")), QByteArray(R"({"command":"/bin/victim"})"));
    EXPECT_TRUE(QFileInfo::exists(p + QStringLiteral("sub/inner")));
    EXPECT_TRUE(QFileInfo(p + QStringLiteral("link")).isSymLink());
}

TEST(TaskFolderTest, AFolderThatIsALinkOrOpenToOthersIsNotTrusted) {
    const QString real = TestEnv::root() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(TestEnv::writeFile(real + QStringLiteral("/task"), R"({"command":"/bin/x"})"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(TaskFolder::defaultPath()).absolutePath()));
    ASSERT_EQ(::symlink(local(real).constData(), local(TaskFolder::defaultPath()).constData()), 0);
    TaskFolder folder;
    QList<TaskFolder::Entry> entries;
    EXPECT_EQ(folder.tasks(entries, true), TaskFolder::Status::Untrusted);
    EXPECT_EQ(folder.deleteTask(QStringLiteral("task")), TaskFolder::Status::Untrusted);
    EXPECT_EQ(folder.create(), TaskFolder::Status::Untrusted);
    EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/task")));

    TaskFolder open(real);
    ASSERT_EQ(::chmod(local(real).constData(), 0777), 0);
    EXPECT_EQ(open.deleteTask(QStringLiteral("task")), TaskFolder::Status::Untrusted);
    EXPECT_FALSE(open.errorString().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/task")));
    ASSERT_EQ(::chmod(local(real).constData(), 0755), 0);
    EXPECT_EQ(open.deleteTask(QStringLiteral("task")), TaskFolder::Status::Ok);
}

TEST(TaskFolderTest, AnotherAccountsFolderOrFilesAreNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another account";
    TaskFolder folder;
    ASSERT_EQ(folder.create(), TaskFolder::Status::Ok);
    const QString planted = folder.path() + QStringLiteral("/planted");
    ASSERT_TRUE(TestEnv::writeFile(planted, R"({"command":"/bin/planted"})"));
    ASSERT_EQ(::chown(local(planted).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    QList<TaskFolder::Entry> entries;
    QStringList skipped;
    ASSERT_EQ(folder.tasks(entries, true, &skipped), TaskFolder::Status::Ok);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(skipped.size(), 1);
    ScheduledTask task;
    EXPECT_EQ(folder.readTask(QStringLiteral("planted"), task), TaskFolder::Status::NotATask);

    ASSERT_EQ(::chown(local(folder.path()).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    EXPECT_EQ(folder.tasks(entries, true), TaskFolder::Status::Untrusted);
    EXPECT_EQ(folder.deleteTask(QStringLiteral("planted")), TaskFolder::Status::Untrusted);
    EXPECT_TRUE(QFileInfo::exists(planted));
}
