/*
 * Pins down the exact results of the setup engine's helpers for versions, files, install folders,
 * the registry, processes, locales and paths. Most cases pass a literal input and compare the
 * returned code or text, so a changed number or message here is a changed contract for callers.
 * Files are created below TestEnv::root() or at the place KnownFolders maps a Windows path to.
 * Where a helper shows a message, the resource language is set first and a MessageSink on the
 * stack records the text and can supply the answers. Several steps build on the state left by the
 * ones before them, so their order matters.
 */
#include "MessageSink.h"
#include "registry/CRegistry.h"
#include "util/FileUtil.h"
#include "util/InstallPath.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/SystemUtil.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

TEST(FileUtilTest, VersionComparisons)
{
    // Fields compare as numbers; as text, "9.9.9" would sort above "10.0".
    EXPECT_EQ(FileUtil::CompareVersionStrings(L"10.0", L"9.9.9"), 1);
    // A missing field is not the same as a zero here: 1.2 ranks below 1.2.0.
    EXPECT_EQ(FileUtil::CompareVersionStrings(L"1.2", L"1.2.0"), -1);
    EXPECT_EQ(FileUtil::CompareVersionStrings(L"1.2", L"1.2"), 0);
    wchar_t message[256];
    unsigned size = 256;
    EXPECT_TRUE(FileUtil::CompareVersionText(L"x4.5", L"4.5.0.0", true, message, &size));
    EXPECT_FALSE(FileUtil::CompareVersionText(L"4.5", L"4.0.30319", true, message, &size));
    EXPECT_EQ(std::wstring(message),
              L"The specified version 4.5.0.0 is lower than the version 4.0.30319.0 installed on this machine.");
    // 65537 is 0x10001, whose low 16 bits are 1, so both sides read as 1.1.
    EXPECT_TRUE(FileUtil::CompareVersionText(L"65537.1", L"1.1", false, message, &size)) << "fields keep their low 16 bits";
    // The size counts characters including the terminator: ten leave room for the nine of "The
    // speci", and the text is cut instead of overrunning the buffer.
    unsigned small = 10;
    EXPECT_FALSE(FileUtil::CompareVersionText(L"2", L"1", true, message, &small));
    EXPECT_EQ(std::wstring(message), L"The speci");
    EXPECT_FALSE(FileUtil::CompareVersionText(nullptr, L"1", true, message, &size));
    EXPECT_FALSE(FileUtil::CheckFileVersion(L"/no/such/file", L"1.0", true, message, &size));
    EXPECT_EQ(std::wstring(message), L"The system cannot find the file specified.\r\n");
    // The engine library carries the build's version.
    uint32_t ms = 0, ls = 0;
    const std::wstring library = (TestEnv::binDir() + QLatin1String("/libMvQuillarySetup.so")).toStdWString();
    ASSERT_EQ(FileUtil::GetFileVersionNumbers(library, ms, ls), 0u);
    // The major version is the high half of the first number, so this line has to follow when the
    // build's major version changes.
    EXPECT_EQ(ms >> 16, 7u);
    EXPECT_TRUE(FileUtil::CheckFileVersion(library.c_str(), L"7.0", true, message, &size));
}

TEST(FileUtilTest, GuidsAndDrives)
{
    const std::wstring guid = FileUtil::CreateGuidString();
    // 36 characters of GUID text plus the two braces.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid, QString::fromStdWString(guid).toUpper().toStdWString());
    EXPECT_TRUE(FileUtil::IsGuidString(guid.c_str()));
    // Dropping the braces leaves a form that is accepted as well.
    EXPECT_TRUE(FileUtil::IsGuidString(guid.substr(1, 36).c_str()));
    EXPECT_FALSE(FileUtil::IsGuidString(L""));
    EXPECT_FALSE(FileUtil::IsGuidString(nullptr));
    EXPECT_FALSE(FileUtil::IsGuidString(L"{not-a-guid}"));
    // The drive letter comes back in upper case and without a backslash.
    EXPECT_EQ(FileUtil::GetRootDrive(L"c:\\apps\\x"), L"C:");
    EXPECT_TRUE(FileUtil::IsExeFile(L"SETUP.EXE"));
    EXPECT_EQ(FileUtil::MapShellError(1026), 3u);
    EXPECT_EQ(FileUtil::MapShellError(0x10003), 5u);
    EXPECT_EQ(FileUtil::MapShellError(7), 266u);
}

TEST(FileUtilTest, CopyingListsOfNames)
{
    const QString from = TestEnv::root() + QLatin1String("/src");
    const QString to = TestEnv::root() + QLatin1String("/dst");
    TestEnv::writeFile(from + QLatin1String("/a.exe"), "a");
    TestEnv::writeFile(from + QLatin1String("/b.exe"), "b");
    TestEnv::writeFile(from + QLatin1String("/Setup/inner/c.txt"), "c");
    TestEnv::writeFile(from + QLatin1String("/readme.txt"), "r");
    // The list mixes a pattern with a folder name: *.exe picks a.exe and b.exe, Setup brings its
    // whole subtree, and readme.txt matches neither.
    EXPECT_EQ(FileUtil::CopyFileList(from.toStdWString(), to.toStdWString(), {L"*.exe", L"Setup"}, false), 0u);
    EXPECT_TRUE(QFileInfo::exists(to + QLatin1String("/a.exe")));
    EXPECT_TRUE(QFileInfo::exists(to + QLatin1String("/b.exe")));
    EXPECT_EQ(TestEnv::readFile(to + QLatin1String("/Setup/inner/c.txt")), QByteArray("c"));
    EXPECT_FALSE(QFileInfo::exists(to + QLatin1String("/readme.txt")));
    std::vector<std::wstring> missing;
    // The names already copied are left out, so the one file that the list skipped remains.
    FileUtil::ListMissingEntries(from.toStdWString(), to.toStdWString(), missing);
    EXPECT_EQ(missing, (std::vector<std::wstring>{L"readme.txt"}));
    // The message text depends on this language, and the sink has to exist before the failing call
    // to record it.
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    EXPECT_EQ(FileUtil::CopyFileList(from.toStdWString(), to.toStdWString(), {L"gone.txt"}, true), 3u);
    ASSERT_EQ(sink.received().size(), 1u) << "one error message";
    EXPECT_EQ(sink.lastText(), L"The system cannot find the path specified.\r\nCould not copy " + (from + QLatin1String("/gone.txt")).toStdWString() + L" to " + to.toStdWString() + L".");
    // An empty list is a success with nothing to do.
    EXPECT_EQ(FileUtil::CopyFileList(from.toStdWString(), to.toStdWString(), {}, true), 0u);
}

TEST(InstallPathTest, NormalisingAndValidatingFolders)
{
    // The path is rewritten in place: outer blanks and quotes go, slashes become backslashes,
    // blanks around a folder name are trimmed and a closing backslash is added.
    std::wstring path = L"  \"C:/Apps/ Demo /\"  ";
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 0u);
    EXPECT_EQ(path, L"C:\\Apps\\Demo\\");
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::fromWindowsPath(QStringLiteral("C:\\Apps")))) << "no folder is left behind";
    // Each refusal has its own code: empty text 1, a bare drive root 0x200, a path without a drive
    // 0x10 and an overlong one 2. The path is set anew each time because the call may change it.
    path = L"";
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 1u);
    path = L"C:\\";
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 0x200u);
    path = L"Apps\\Demo";
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 0x10u);
    // This makes 303 characters, three for the drive and 300 for the name.
    path = L"C:\\" + std::wstring(300, L'a');
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 2u);
    // Without the real-drive flag the folder is checked on the system drive.
    EXPECT_EQ(InstallPath::ValidateInstallFolder(L"D:\\Games\\Demo\\", false), 0u);
    // The folder was tried as C:\Games\Demo, so a leftover would show up here.
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::fromWindowsPath(QStringLiteral("C:\\Games"))));
    const QString full = KnownFolders::fromWindowsPath(QStringLiteral("C:\\Full"));
    // One file is enough to make the folder count as occupied.
    TestEnv::writeFile(full + QLatin1String("/file"), "x");
    EXPECT_EQ(InstallPath::ValidateInstallFolder(L"C:\\Full\\", true), 0x20u);
    // The second argument picks the direction: true leads to the (x86) folder, false away from it.
    // A path outside both stays as it is.
    EXPECT_EQ(InstallPath::ConvertProgramFilesPath(L"C:\\Program Files\\Demo", true, false), L"C:\\Program Files (x86)\\Demo");
    EXPECT_EQ(InstallPath::ConvertProgramFilesPath(L"C:\\Program Files (x86)\\Demo", false, false), L"C:\\Program Files\\Demo");
    EXPECT_EQ(InstallPath::ConvertProgramFilesPath(L"D:\\Other", true, false), L"D:\\Other");
}

TEST(InstallPathTest, DeniedFoldersAsAnotherAccount)
{
    // Permission bits do not stop root, so the check has to run in a child that has given root up,
    // and only root can switch accounts.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
    const QString locked = KnownFolders::fromWindowsPath(QStringLiteral("C:\\Locked"));
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group changes first, since after setuid the process no longer has the right to
        // change it. Exit code 3 keeps a failed switch apart from a wrong result, which is 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        // A failed EXPECT would be lost in the child's copy of memory, so the result travels in
        // the exit code; _exit also skips the parent's exit handlers.
        _exit(InstallPath::ValidateInstallFolder(L"C:\\Locked\\Sub\\", true) == 0x100 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "access denied for another account";
}

TEST(CRegistryTest, KeysValuesAndEnumeration)
{
    CRegistry reg;
    // Open, QueryIntValue and Close return 1 for success and 0 for failure, while Create, the
    // setters and the enumerations return an error code, where 0 is success.
    EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\Demo", KEY_READ), 0);
    uint32_t disposition = 0;
    EXPECT_EQ(reg.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\Demo\\Sub", KEY_ALL_ACCESS, &disposition), 0u);
    // 1 reports a newly made key; the same call again gives 2 for one that was already there.
    EXPECT_EQ(disposition, 1u);
    reg.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\Demo\\Sub", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, 2u);
    reg.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\Demo\\Another", KEY_ALL_ACCESS);
    // Demo itself has to be the open key from here on, as the values and subkeys below are its
    // own.
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\Demo", KEY_ALL_ACCESS), 1);
    EXPECT_FALSE(reg.HasEnumValue());
    EXPECT_EQ(reg.SetIntValue(L"Count", 7), 0u);
    const std::wstring longText(300, L'x');
    EXPECT_EQ(reg.SetStringValue(L"Long", longText.c_str()), 0u);
    EXPECT_EQ(reg.SetStringValue(L"Short", std::wstring(200, L's').c_str()), 0u);
    uint32_t count = 0;
    EXPECT_EQ(reg.QueryIntValue(L"Count", count), 1);
    EXPECT_EQ(count, 7u);
    std::wstring name, data;
    uint32_t type = 0;
    // The object keeps the position between calls and returns values by name: Count, Long, Short.
    // Code 259 marks the end and also rewinds, so the next call starts with the first value again.
    EXPECT_EQ(reg.EnumValue(name, data, type), 0u);
    EXPECT_EQ(name, L"Count");
    EXPECT_EQ(reg.EnumValue(name, data, type), 0u);
    EXPECT_EQ(data, longText) << "a value longer than 260 bytes is returned whole, once";
    EXPECT_EQ(reg.EnumValue(name, data, type), 0u);
    EXPECT_EQ(name, L"Short");
    EXPECT_EQ(reg.EnumValue(name, data, type), 259u);
    EXPECT_EQ(reg.EnumValue(name, data, type), 0u) << "the enumeration starts over";
    // Subkeys have a position of their own, not moved by the value calls. Another comes before Sub
    // although it was created later.
    EXPECT_EQ(reg.EnumKey(name), 0u);
    EXPECT_EQ(name, L"Another");
    EXPECT_EQ(reg.EnumKey(name), 0u);
    EXPECT_EQ(reg.EnumKey(name), 259u);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, KEY_READ, L"SOFTWARE\\Melverin\\Demo", L"Short").size(), 200u);
    // A string too long for this reader gives an empty result, not a shortened one: 200 characters
    // fit, 300 do not.
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, KEY_READ, L"SOFTWARE\\Melverin\\Demo", L"Long"), L"");
    EXPECT_EQ(reg.DeleteValue(L"Count"), 0u);
    EXPECT_EQ(reg.QueryIntValue(L"Count", count), 0);
    EXPECT_EQ(reg.Close(), 1);
    // After Close the object holds no key, and a write is refused with an error code.
    EXPECT_EQ(reg.SetIntValue(L"Count", 1), 1021u);
}

TEST(SystemUtilTest, RunningProgramsAndTheirPrompt)
{
    EXPECT_EQ(SystemUtil::IsProcessRunning(L"NO-SUCH-PROGRAM.EXE"), 0u);
    // The test's own program is the one process sure to be running; its name comes from /proc and
    // is put in upper case to test the comparison.
    const std::wstring self = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUpper().toStdWString();
    EXPECT_EQ(SystemUtil::IsProcessRunning(self), 1u) << "names compare without regard to case";
    EXPECT_EQ(SystemUtil::GetProgramDisplayName(L"WINWORD.EXE"), L"Microsoft Word");
    // A program without a known title is shown by the name passed in.
    EXPECT_EQ(SystemUtil::GetProgramDisplayName(L"x.exe"), L"x.exe");
    EXPECT_EQ(SystemUtil::CheckRunningPrograms(L"", 1), 0u);
    EXPECT_EQ(SystemUtil::CheckRunningPrograms(L"no-such.exe", 1), 0u);
    MsgUtil::setDefaultSetupResPath(L"en-US");
    {
        MessageSink sink({1, 2});  // OK while it still runs asks again, Cancel ends
        // The list is separated by semicolons, and one running entry is enough for the prompt. The
        // two answers give two messages, and the cancel is returned as 1602.
        EXPECT_EQ(SystemUtil::CheckRunningPrograms(self + L";no-such.exe", 3), 1602u);
        ASSERT_EQ(sink.received().size(), 2u);
        EXPECT_NE(sink.lastText().find(L"before the removal can go on"), std::wstring::npos);
        EXPECT_NE(sink.lastText().find(self), std::wstring::npos);
    }
    // An answer the prompt does not offer ends it as a cancel, at once.
    for (const int other : {6, 4, -1, 7}) {
        // The final 2 must stay unused: if the odd answer led to another prompt, three messages
        // would be recorded instead of two.
        MessageSink sink({1, other, 2});
        EXPECT_EQ(SystemUtil::CheckRunningPrograms(self, 1), 1602u) << other;
        EXPECT_EQ(sink.received().size(), 2u) << other;
    }
    // The sinks have gone out of scope, so no answer can come; the prompt must not loop for ever
    // while the program runs.
    EXPECT_EQ(SystemUtil::CheckRunningPrograms(self, 1), 1602u) << "with no one to ask the prompt ends";
    EXPECT_EQ(SystemUtil::IsAdministrator(), ::geteuid() == 0);
}

TEST(SystemUtilTest, WaitingForAChildProcess)
{
    const auto start = [](const char* script) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
            // Reached only if the shell cannot be started; without it the child would carry on
            // running the test as a second copy.
            _exit(127);
        }
        return pid;
    };
    EXPECT_EQ(SystemUtil::WaitForExitCode(start("exit 42"), true), 42u);
    // A child ended by a signal reports 128 plus the signal number, here 137.
    EXPECT_EQ(SystemUtil::WaitForExitCode(start("kill -KILL $$"), true), 128u + 9u);
    // exec replaces the shell with sleep, so the later SIGKILL hits the sleeping process itself
    // and leaves no orphan.
    const pid_t slow = start("exec sleep 60");
    // A timeout leaves the child running and not yet collected, which is why the same pid can be
    // killed and waited for afterwards.
    EXPECT_EQ(SystemUtil::WaitForExitCode(slow, true, 50), 258u) << "timed out";
    ::kill(slow, SIGKILL);
    EXPECT_EQ(SystemUtil::WaitForExitCode(slow, true), 137u);
    EXPECT_EQ(SystemUtil::WaitForExitCode(slow, true), 6u) << "reaped: no child any more";
    // The parent process exists but is not a child of this one, so it gets the same code as a pid
    // already collected.
    EXPECT_EQ(SystemUtil::WaitForExitCode(::getppid(), true), 6u);
    EXPECT_EQ(SystemUtil::WaitForExitCode(::getpid(), false), 6u) << "threads have no handles here";
}

TEST(SystemUtilTest, TerminalServerAndShutdownRight)
{
    const QString sessions = TestEnv::root() + QLatin1String("/util-sessions.json");
    ASSERT_TRUE(TestEnv::writeFile(sessions, R"([{"user":"root","seat":"seat0"}])"));
    setenv("QUILLARY_SESSIONS_FILE", sessions.toLocal8Bit().constData(), 1);
    EXPECT_FALSE(SystemUtil::IsTerminalServer());
    // The file is changed between two calls and the answer follows it, so the sessions must be
    // read afresh and not remembered.
    ASSERT_TRUE(TestEnv::writeFile(sessions, R"([{"user":"root","seat":"seat0"},{"user":"root","tty":"pts/3","remote":true}])"));
    EXPECT_TRUE(SystemUtil::IsTerminalServer());
    // Later tests in the same process would otherwise read this session list.
    unsetenv("QUILLARY_SESSIONS_FILE");
    if (::geteuid() == 0) EXPECT_TRUE(SystemUtil::EnableShutdownPrivilege());
}

TEST(LocaleUtilTest, NamesIdsAndUiLanguages)
{
    EXPECT_EQ(LocaleUtil::LcidToLocaleName(0x0409), L"en-US");
    // An underscore is accepted as the separator; an unknown name gives 0.
    EXPECT_EQ(LocaleUtil::LocaleNameToLcid(L"de_DE"), 0x0407);
    EXPECT_EQ(LocaleUtil::LocaleNameToLcid(L"xx-YY"), 0);
    EXPECT_EQ(LocaleUtil::GetRegionFromLcid(0x241A), L"RS");
    EXPECT_EQ(LocaleUtil::GetRegionFromLcid(0x0004), L"ns");
    // Matching ignores case and turns the underscore into a hyphen, but the caller's letter case
    // is kept. A language without a translation falls back to en-US, as nl-NL does.
    EXPECT_EQ(LocaleUtil::ToSupportedUiLanguage(L"EN_us"), L"EN-us");
    EXPECT_EQ(LocaleUtil::ToSupportedUiLanguage(L"pt-BR"), L"pt-BR");
    EXPECT_EQ(LocaleUtil::ToSupportedUiLanguage(L"nl-NL"), L"en-US");
    EXPECT_EQ(LocaleUtil::GetLanguageDisplayName(L"de-DE"), L"Deutsch (German)");
    EXPECT_EQ(LocaleUtil::GetLanguageDisplayName(L"xx-XX"), L"");
    // An unknown id is shown in decimal: 0x1234 is 4660.
    EXPECT_EQ(LocaleUtil::GetLanguageEnglishName(0x1234), L"4660 - ????");
}

}  // namespace

namespace {

TEST(PathUtilTest, PathsSeparatorsAndUrls)
{
    // Despite the name, the result uses forward slashes throughout, and the separator added at the
    // end is one too.
    std::wstring p = L"a/b\\c";
    PathUtil::AddTrailingBackslash(p);
    EXPECT_EQ(p, L"a/b/c/");
    std::wstring root = L"/";
    PathUtil::AddTrailingBackslash(root);
    EXPECT_EQ(root, L"/") << "a root that ends with its separator is unchanged";
    std::wstring many = L"/x/y///";
    PathUtil::RemoveTrailingBackslash(many);
    EXPECT_EQ(many, L"/x/y");
    std::wstring file = L"/x/y/setup.exe";
    PathUtil::RemoveFileSpec(file);
    EXPECT_EQ(file, L"/x/y");
    // An empty base gives an empty result whatever follows, while an empty second part returns the
    // base. Dot segments are resolved, so /a/ with ../b/./c becomes /b/c.
    EXPECT_EQ(PathUtil::CombinePath(L"", L"b"), L"");
    EXPECT_EQ(PathUtil::CombinePath(L"/a", L""), L"/a");
    EXPECT_EQ(PathUtil::CombinePath(L"/a/", L"../b/./c"), L"/b/c");
    EXPECT_EQ(PathUtil::QuotePath(L"a b"), L"\"a b\"");
    // Text that already starts with a quote is left alone, so arguments after a quoted program
    // survive.
    EXPECT_EQ(PathUtil::QuotePath(L"\"a\" b"), L"\"a\" b");
    // The query is cut off before the last segment is taken; a URL ending in a slash has no file
    // name.
    EXPECT_EQ(PathUtil::GetUrlFileName(L"https://h/x/pkg.msi?x=1"), L"pkg.msi");
    EXPECT_EQ(PathUtil::GetUrlFileName(L"https://h/x/"), L"");
    EXPECT_TRUE(PathUtil::IsUrl(L"HTTPS://h/"));
    EXPECT_FALSE(PathUtil::IsUrl(L"ftp://h/"));
    // Text without a drive, such as a property name, comes back unchanged.
    EXPECT_EQ(PathUtil::GetDriveOfPath(L"INSTALLDIR"), L"INSTALLDIR");
    EXPECT_EQ(PathUtil::GetDriveOfPath(L"d:\\x"), L"D:");
    // An empty path is refused, so it cannot end up meaning some other folder.
    EXPECT_FALSE(PathUtil::DeleteTree(L""));
    const QString tree = TestEnv::root() + QLatin1String("/tree");
    TestEnv::writeFile(tree + QLatin1String("/a/b.txt"), "x");
    EXPECT_TRUE(PathUtil::DeleteTree((tree + QLatin1Char('/')).toStdWString()));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_FALSE(PathUtil::GetProcessImagePath().empty());
    std::wstring env = L"%TEMP%\\setup.log";
    PathUtil::ExpandEnvString(env);
    EXPECT_EQ(QString::fromStdWString(env), KnownFolders::tempFolder() + QLatin1String("/setup.log"));
    std::wstring unknown = L"%NO_SUCH_VARIABLE_4711%/x";
    PathUtil::ExpandEnvString(unknown);
    EXPECT_EQ(unknown, L"%NO_SUCH_VARIABLE_4711%/x");
    std::wstring copy;
    EXPECT_TRUE(PathUtil::ExpandEnvStringCopy(L"%TEMP%\\a", copy));
    EXPECT_EQ(QString::fromStdWString(copy), KnownFolders::tempFolder() + QLatin1String("/a"));
    // The call succeeds for an unknown name too, so its result does not tell whether anything was
    // replaced.
    EXPECT_TRUE(PathUtil::ExpandEnvStringCopy(L"%NO_SUCH_VARIABLE_4711%", copy));
    EXPECT_EQ(copy, L"%NO_SUCH_VARIABLE_4711%") << "unknown names stay as written";
}

TEST(PathUtilTest, ReplacingTextWithoutRegardToCase)
{
    // Both replace functions run over the same table and must agree. In "aXa xa" the pattern xA
    // matches Xa and xa, which gives "a- -".
    const struct {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        const wchar_t* result;
    } cases[] = {
        {L"D:\\Setup\\x.mst", L"d:\\setup", L"C:\\Local", L"C:\\Local\\x.mst"},
        {L"aXa xa", L"xA", L"-", L"a- -"},
        {L"abc", L"", L"z", L"abc"},  // nothing to look for
        {L"aaa", L"a", L"aa", L"aaaaaa"},  // replaced text is not searched again
        {L"", L"a", L"b", L""},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        PathUtil::ReplaceText(text, c.from, c.to);
        EXPECT_EQ(text, c.result) << QString::fromWCharArray(c.text).toStdString();
        // The first call changed the text in place, so it is reset before the second.
        text = c.text;
        PathUtil::ReplaceNoCase(text, c.from, c.to);
        EXPECT_EQ(text, c.result);
    }
    unsigned major = 0;
    // The version pointer is optional; it is filled in even though the answer is false.
    EXPECT_FALSE(SystemUtil::IsWin9x(&major));
    EXPECT_GT(major, 2u);
    EXPECT_FALSE(SystemUtil::IsWin9x());
    EXPECT_TRUE(SystemUtil::IsVistaOrLater());
}

}  // namespace
