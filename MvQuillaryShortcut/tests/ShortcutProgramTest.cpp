// The shortcut program run as a process on the test's root.
#include "DesktopEntry.h"
#include "StartMenuShortcut.h"
#include "TestEnv.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString shortcutProgram() {
    return TestEnv::binDir() + QStringLiteral("/MvQuillaryShortcut");
}

TestEnv::ProcessResult runShortcut(const QStringList& args = {}) {
    return TestEnv::run(shortcutProgram(), args, 30000);
}

void setLocation(const QString& location) {
    Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
    ASSERT_EQ(hklm.writeString(StartMenuShortcut::kRegistryKey, StartMenuShortcut::kLocationValue, location),
              Registry::Status::Ok);
}

// Puts the tray program into the Linux folder of a location.
void installProgram(const QString& linuxFolder) {
    ASSERT_TRUE(TestEnv::writeFile(linuxFolder + QStringLiteral("/MelverinTrellium"), "#!/bin/sh\n"));
}

QMap<QString, QString> entryKeys(const QByteArray& text) {
    QMap<QString, QString> keys;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('[')) continue;
        const int eq = line.indexOf('=');
        keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return keys;
}

// desktop-file-validate's verdict on a file (skipped when it is not installed).
void expectValid(const QString& path) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) return;
    const TestEnv::ProcessResult result = TestEnv::run(validator, {path});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_FALSE(result.out.contains("error:")) << result.out.toStdString();
}

}  // namespace

TEST(ShortcutProgramTest, WritesTheEntryForEachFormOfTheLocation) {
    struct Case {
        QString location;
        QString folder;  // the Linux folder it names
    };
    const Case cases[] = {
        {QStringLiteral("C:\\Program Files\\Melverin\\Melverin Quillary\\"),
         KnownFolders::programFiles() + QStringLiteral("/Melverin/Melverin Quillary")},
        {QStringLiteral("C:\\Program Files\\Melverin\\Melverin Quillary"),
         KnownFolders::programFiles() + QStringLiteral("/Melverin/Melverin Quillary")},
        {TestEnv::root() + QStringLiteral("/opt/quillary/"), TestEnv::root() + QStringLiteral("/opt/quillary")},
        {QStringLiteral("C:\\odd $HOME `id` \"q\" 100%\\"), KnownFolders::systemDrive() + QStringLiteral("/odd $HOME `id` \"q\" 100%")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        setLocation(c.location);
        installProgram(c.folder);
        const TestEnv::ProcessResult result = runShortcut();
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, StartMenuShortcut::Written) << result.err.toStdString();
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        const QString path = StartMenuShortcut::entryPath();
        EXPECT_EQ(path, TestEnv::root() + QStringLiteral("/usr/share/applications/Melverin/Melverin Quillary/Melverin Quillary.desktop"));
        const QByteArray text = TestEnv::readFile(path);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        const QMap<QString, QString> keys = entryKeys(text);
        EXPECT_EQ(keys.value("Type"), "Application");
        EXPECT_EQ(keys.value("Name"), "Melverin Quillary");
        EXPECT_EQ(keys.value("X-Quillary-StartPinOption"), "1");
        EXPECT_EQ(keys.value("X-Quillary-ExcludeFromShowInNewInstall"), "true");
        QString escapedFolder;
        ASSERT_TRUE(DesktopEntry::escapeString(c.folder, escapedFolder));
        EXPECT_EQ(keys.value("Path"), escapedFolder);
        QString escapedExec;
        ASSERT_TRUE(DesktopEntry::escapeString(DesktopEntry::quoteArgument(c.folder + QStringLiteral("/MelverinTrellium")), escapedExec));
        EXPECT_EQ(keys.value("Exec"), escapedExec);
        struct stat info {};
        ASSERT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        expectValid(path);
    }
}

TEST(ShortcutProgramTest, RunningTwiceLeavesOneEntryWithTheSameContent) {
    setLocation(QStringLiteral("C:\\Q\\"));
    installProgram(KnownFolders::systemDrive() + QStringLiteral("/Q"));
    ASSERT_EQ(runShortcut().exitCode, 0);
    const QByteArray first = TestEnv::readFile(StartMenuShortcut::entryPath());
    ASSERT_EQ(runShortcut().exitCode, 0);
    EXPECT_EQ(TestEnv::readFile(StartMenuShortcut::entryPath()), first);
    const QStringList entries = QDir(QFileInfo(StartMenuShortcut::entryPath()).absolutePath())
                                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    EXPECT_EQ(entries, QStringList{StartMenuShortcut::fileName()});
}

TEST(ShortcutProgramTest, FailuresLeaveNoEntryAndSayWhyInTheExitCode) {
    struct Case {
        const char* what;
        bool setValue;
        QString location;
        bool program;
        int exitCode;
    };
    const Case cases[] = {
        {"no key", false, QString(), false, StartMenuShortcut::NoLocation},
        {"empty", true, QString(), false, StartMenuShortcut::BadLocation},
        {"too long", true, QStringLiteral("C:\\") + QString(257, QLatin1Char('a')), false, StartMenuShortcut::BadLocation},
        {"line feed", true, QStringLiteral("C:\\Q\nExec=/bin/sh\\"), false, StartMenuShortcut::BadLocation},
        {"control", true, QStringLiteral("C:\\Q\x01\\"), false, StartMenuShortcut::BadLocation},
        {"relative", true, QStringLiteral("relative\\folder"), false, StartMenuShortcut::BadLocation},
        {"no program", true, QStringLiteral("C:\\Empty\\"), false, StartMenuShortcut::NoProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
        hklm.deleteKey(StartMenuShortcut::kRegistryKey);
        if (c.setValue) setLocation(c.location);
        const TestEnv::ProcessResult result = runShortcut();
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.err.startsWith("MvQuillaryShortcut: ")) << result.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(StartMenuShortcut::entryPath()));
    }
    // The longest location taken is 259 characters.
    QString longest = QStringLiteral("C:");
    for (int i = 0; i < 4; ++i) longest += QStringLiteral("\\") + QString(63, QLatin1Char('b'));
    longest += QLatin1Char('c');
    ASSERT_EQ(longest.size(), 259);
    setLocation(longest);
    installProgram(KnownFolders::fromWindowsPath(longest));
    EXPECT_EQ(runShortcut().exitCode, StartMenuShortcut::Written);
}

TEST(ShortcutProgramTest, AMissingProgramLeavesAnExistingEntryAsItWas) {
    setLocation(QStringLiteral("C:\\Q\\"));
    installProgram(KnownFolders::systemDrive() + QStringLiteral("/Q"));
    ASSERT_EQ(runShortcut().exitCode, 0);
    const QByteArray before = TestEnv::readFile(StartMenuShortcut::entryPath());
    setLocation(QStringLiteral("C:\\Gone\\"));
    EXPECT_EQ(runShortcut().exitCode, StartMenuShortcut::NoProgram);
    EXPECT_EQ(TestEnv::readFile(StartMenuShortcut::entryPath()), before);
}

TEST(ShortcutProgramTest, ArgumentsAreRefused) {
    setLocation(QStringLiteral("C:\\Q\\"));
    installProgram(KnownFolders::systemDrive() + QStringLiteral("/Q"));
    const TestEnv::ProcessResult result = runShortcut({QStringLiteral("--anything")});
    EXPECT_EQ(result.exitCode, StartMenuShortcut::BadCommandLine);
    EXPECT_TRUE(result.err.contains("takes no arguments"));
    EXPECT_FALSE(QFileInfo::exists(StartMenuShortcut::entryPath()));
}

TEST(ShortcutProgramTest, LinksInTheEntrysPlaceAreNeverFollowed) {
    setLocation(QStringLiteral("C:\\Q\\"));
    installProgram(KnownFolders::systemDrive() + QStringLiteral("/Q"));
    const QString programs = KnownFolders::commonPrograms();
    const QString elsewhere = TestEnv::root() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(programs));

    // A link in place of a folder of the entry.
    ASSERT_EQ(::symlink(elsewhere.toLocal8Bit().constData(), (programs + QStringLiteral("/Melverin")).toLocal8Bit().constData()), 0);
    EXPECT_EQ(runShortcut().exitCode, StartMenuShortcut::WriteFailed);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    ASSERT_EQ(::unlink((programs + QStringLiteral("/Melverin")).toLocal8Bit().constData()), 0);

    // A link in place of the entry itself.
    const QString victim = elsewhere + QStringLiteral("/victim");
    ASSERT_TRUE(TestEnv::writeFile(victim, "keep"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(StartMenuShortcut::entryPath()).absolutePath()));
    ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), StartMenuShortcut::entryPath().toLocal8Bit().constData()), 0);
    EXPECT_EQ(runShortcut().exitCode, StartMenuShortcut::WriteFailed);
    EXPECT_EQ(TestEnv::readFile(victim), QByteArray("keep"));
}
