/*
 * Checks the parsing of installer property texts and argument lists in this process, then runs the
 * built quillary-msiexec on small packages made for each case. The install tests follow one path:
 * build a package under the test root, start the program through runInstaller, compare its full
 * 32-bit result, then ask the product store or the file system what the run left behind. They
 * share that store, so each uses a product code and work folder of its own and ends with its
 * product removed. Within a test the order of runs matters, because a later run meets the product
 * as the earlier one left it.
 */
#include "msi/MsiCommandLine.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiRecord.h"
#include "msi/MsiTransform.h"
#include "msi/tests/MsiInstallPackage.h"
#include "msi/tests/MsiSequencePackage.h"
#include "roots/KnownFolders.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"

#include "mutex/NamedMutex.h"
#include "mutex/tests/MutexDriver.h"

#include "PrivateLogind.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whatever a value holds, its quoted item reads back as that one property.
TEST(MsiCommandLineTest, QuotedValuesCannotAddProperties)
{
    // The values aim at the places where quoting can go wrong: a quote followed by something that
    // looks like an assignment, a lone quote, a doubled quote, a quote at the very end, a closing
    // backslash that must not swallow the quote after it, and white space or equals signs that
    // would end or split an unquoted value.
    const char* values[] = {"",
                            "plain",
                            "two words",
                            "x\" EVIL=\"1",
                            "\"",
                            "\"\"",
                            "end\"",
                            "C:\\Program Files\\Demo\\",
                            "a=b c=d",
                            "tab\there\nline",
                            "\" REMOVE=ALL \"",
                            "ünïcödé \"quoted\""};
    for (const char* v : values) {
        const QString value = QString::fromUtf8(v);
        // The value under test sits in the first and the second item, with a plain REBOOT after
        // them. A quote that closed too early or too late in either item would damage what follows
        // it, so the text behind the value is tested as much as the value.
        const QString text = QStringLiteral("  ") + MsiCommandLine::item(QStringLiteral("INSTALLDIR"), value) + QLatin1Char(' ')
                             + MsiCommandLine::item(QStringLiteral("Other"), value) + QStringLiteral(" REBOOT=ReallySuppress");
        QMap<QString, QString> properties;
        QString error;
        ASSERT_TRUE(MsiCommandLine::parseProperties(text, properties, &error)) << v << ": " << error.toStdString();
        // QMap returns its keys sorted, so this one comparison shows that nothing was lost and
        // nothing added. It also pins the upper-casing of names: the item was written as Other and
        // reads back as OTHER.
        EXPECT_EQ(properties.keys(), (QStringList{QStringLiteral("INSTALLDIR"), QStringLiteral("OTHER"), QStringLiteral("REBOOT")})) << v;
        EXPECT_EQ(properties.value(QStringLiteral("INSTALLDIR")), value) << v;
        EXPECT_EQ(properties.value(QStringLiteral("OTHER")), value) << v;
    }
}

TEST(MsiCommandLineTest, PropertyTextsAndCommandLines)
{
    // One property text and what parsing it must give; properties counts only where ok is true.
    struct Case {
        const char* text;
        bool ok;
        QMap<QString, QString> properties;
    };
    // Names are folded to upper case and the last value wins, so A=1 a=2 leaves the single entry A
    // with 2. An empty quoted value is kept as an empty property. The refused texts have, in turn,
    // an unclosed quote, no space after a closing quote, a quote inside an unquoted value, no
    // name, a name starting with a digit, no equals sign, and a space or a semicolon in the name.
    const Case cases[] = {
        {" REBOOT=ReallySuppress", true, {{"REBOOT", "ReallySuppress"}}},
        {"FILESINUSETEXT=\"\" MLVN_SETUP_EXE=1", true, {{"FILESINUSETEXT", ""}, {"MLVN_SETUP_EXE", "1"}}},
        {"A=1 a=2", true, {{"A", "2"}}},
        {"MLVN_EULA_STATUS=#1 REMOVE=ALL", true, {{"MLVN_EULA_STATUS", "#1"}, {"REMOVE", "ALL"}}},
        {"A=\"open", false, {}},
        {"A=\"x\"B=1", false, {}},
        {"A=x\"y", false, {}},
        {"=1", false, {}},
        {"1A=1", false, {}},
        {"NAME", false, {}},
        {"A B=1", false, {}},
        {"A;B=1", false, {}},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> properties;
        EXPECT_EQ(MsiCommandLine::parseProperties(QString::fromUtf8(c.text), properties), c.ok) << c.text;
        // After a refusal the map is not compared, so callers should not rely on what it holds
        // then.
        if (c.ok) EXPECT_EQ(properties, c.properties) << c.text;
    }

    // The command lines the setup builds for packages and patches.
    MsiCommandLine::Parsed p = MsiCommandLine::parse({"/qn", "/norestart", "/log", "/tmp/x.log", "/i", "/tmp/a b.msi",
                                                      "INSTALLDIR=\"C:\\A B\\\" REBOOT=ReallySuppress", "EXTRA=1"});
    // ASSERT rather than EXPECT: the checks below read fields that mean something only after a
    // successful parse.
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.action, MsiCommandLine::Action::Install);
    EXPECT_EQ(p.target, QStringLiteral("/tmp/a b.msi"));
    EXPECT_EQ(p.ui, MsiCommandLine::UiLevel::None);
    EXPECT_TRUE(p.noRestart);
    EXPECT_EQ(p.logFile, QStringLiteral("/tmp/x.log"));
    // A backslash before a quote is plain text here, not an escape. INSTALLDIR="C:\A B\" therefore
    // ends at that quote, the value keeps its final backslash, and REBOOT is read as the next
    // property.
    EXPECT_EQ(p.properties.value(QStringLiteral("INSTALLDIR")), QStringLiteral("C:\\A B\\"));
    // One argument may carry several properties: INSTALLDIR and REBOOT come from the first, EXTRA
    // from the second, which makes three.
    EXPECT_EQ(p.properties.size(), 3);
    // Properties may stand between switches: REINSTALL=ALL comes before /log, and the path after
    // /log must still be taken as the log file.
    p = MsiCommandLine::parse({"/qn", "/norestart", "/update", "/tmp/p.msp", "REINSTALL=ALL", "/log", "/tmp/p.log"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.action, MsiCommandLine::Action::Update);
    EXPECT_EQ(p.properties.value(QStringLiteral("REINSTALL")), QStringLiteral("ALL"));
    // Switches work with a dash or a slash and in either case. /QB- still means the basic level,
    // and /L*v takes the argument after it as the log path just as /log does.
    p = MsiCommandLine::parse({"-X", "{A0000001-0000-4000-8000-000000000001}", "/QB-", "/L*v", "/tmp/r.log"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.action, MsiCommandLine::Action::Uninstall);
    EXPECT_EQ(p.ui, MsiCommandLine::UiLevel::Basic);
    EXPECT_EQ(p.logFile, QStringLiteral("/tmp/r.log"));
    // Refused in turn: no arguments, an action without a target, two actions at once, an unknown
    // switch, a property with an unclosed quote, and /log without a path.
    const QList<QStringList> bad{{}, {"/i"}, {"/i", "a.msi", "/x", "b"}, {"/i", "a.msi", "/bogus"}, {"/i", "a.msi", "A=\"x"}, {"/log"}};
    for (const QStringList& args : bad) EXPECT_FALSE(MsiCommandLine::parse(args).ok) << args.join(' ').toStdString();
}

// Runs the built installer program to its end and returns both its exit status and its full
// result. A program that cannot be opened is recorded as a failure but does not stop the test
// here, which is why callers check started before they trust the result codes.
ProcessLauncher::Result runInstaller(const QStringList& arguments)
{
    ProgramFile program;
    int error = 0;
    EXPECT_TRUE(program.open(TestEnv::binDir() + QLatin1String("/quillary-msiexec"), error)) << error;
    ProcessLauncher::Options options;
    // An exit status keeps just the low 8 bits of a number, so 1603 would arrive as 1603 - 6 * 256
    // = 67. The full result is asked for separately to compare installer codes unharmed.
    options.fullResult = true;
    // Two minutes, so that a hanging install fails the test instead of blocking the whole run.
    options.timeoutMs = 120000;
    return ProcessLauncher::run(program, arguments, nullptr, options);
}

// The program installs and removes, and its 32-bit results arrive whole.
TEST(MsiInstallerProgramTest, InstallsRemovesAndKeepsResultsWhole)
{
    const QString work = TestEnv::root() + QLatin1String("/installer-program");
    const MsiInstallPackage::Product product{QStringLiteral("{E0000001-0000-4000-8000-000000000001}"), QStringLiteral("echo"),
                                       QStringLiteral("Echo Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    const QString log = work + QLatin1String("/install.log");

    // A property value that tries to add another property stays one value.
    ProcessLauncher::Result r = runInstaller({"/qn", "/norestart", "/log", log, "/i", msi,
                                              MsiCommandLine::item(QStringLiteral("NOTE"), QStringLiteral("x\" INSTALLDIR=\"C:\\Elsewhere\\"))});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.fullExitCode, 0u);
    // 5 is what the store answers for this product after an install; the same query gives -1 at
    // the end of the test, once it has been removed.
    EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), 5);
    QString location;
    MsiProductStore::getProductInfo(product.productCode, QStringLiteral("InstallLocation"), location);
    EXPECT_TRUE(location.endsWith(QLatin1String("\\Echo Suite\\"))) << location.toStdString();
    // The source is the folder the package came from, not the open file's.
    QString source;
    MsiProductStore::getProductInfo(product.productCode, QStringLiteral("InstallSource"), source);
    EXPECT_EQ(source, QFileInfo(msi).absolutePath()) << source.toStdString();
    EXPECT_TRUE(QFileInfo(log).size() > 0);

    struct Case {
        QStringList arguments;
        uint32_t result;
    };
    // The rows run in order against one store. The repair needs the product installed above, and
    // the three failing runs after it must leave that product in place. The lower-case code then
    // removes it, which is why the next removal finds an unknown product. The last two rows
    // install it again and remove it by package path instead of by code, so the test ends without
    // it.
    const Case cases[] = {
        {{"/qn", "/i", msi}, 0},  // a repair
        {{"/qn", "/update", msi}, MsiInstaller::PatchOpenFailed},  // a package is no patch
        {{"/qn", "/i", work + QLatin1String("/missing.msi")}, MsiInstaller::PackageOpenFailed},
        {{"/qn", "/i", msi, "/bogus"}, 1639},
        {{"/qn", "/x", product.productCode.toLower()}, 0},
        {{"/qn", "/x", product.productCode}, MsiResult::UnknownProduct},
        {{"/qn", "/i", msi}, 0},
        {{"/qn", "/x", msi}, 0},
    };
    for (const Case& c : cases) {
        r = runInstaller(c.arguments);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.fullExitCode, c.result) << c.arguments.join(' ').toStdString();
        // A shell sees 0 for success and 1 for any failure (1603 is no 67).
        EXPECT_EQ(r.exitCode, MsiInstaller::succeeded(c.result) ? 0 : 1) << c.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), -1);
}

// The usage text tells what the exit status and the whole result are.
TEST(MsiInstallerProgramTest, TheUsageSaysWhereTheWholeResultGoes)
{
    // Started like an ordinary command, without the full-result option, since the texts and the
    // plain exit status are what a person at a shell gets.
    const TestEnv::ProcessResult help = TestEnv::run(TestEnv::binDir() + QLatin1String("/quillary-msiexec"), {QStringLiteral("/?")});
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("exit status is 0 for success")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("result channel")) << help.out.toStdString();
    // A usage error differs from a request for help: the status is 1 and the text goes to the
    // error stream instead of standard output.
    const TestEnv::ProcessResult bad = TestEnv::run(TestEnv::binDir() + QLatin1String("/quillary-msiexec"), {QStringLiteral("/bogus")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("usage: quillary-msiexec")) << bad.err.toStdString();
}

// TRANSFORMS= is applied before the install (the product goes where the
// transform puts it); a transform that is missing or is none is 1624 and
// installs nothing.
TEST(MsiInstallerProgramTest, TransformsAreAppliedAndAMissingOneIs1624)
{
    const QString work = TestEnv::root() + QLatin1String("/program-transforms");
    MsiSequencePackage::Layout layout;
    layout.productCode = QStringLiteral("{E0000004-0000-4000-8000-000000000001}");
    layout.name = QStringLiteral("morph");
    layout.folder = QStringLiteral("Plain Suite");
    QString error;
    const QString msi = MsiSequencePackage::build(work, layout, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    // The transform that moves the product's folder.
    const QString changed = work + QLatin1String("/changed.msi");
    // The edit is made on a copy because a transform is the difference between two packages, and
    // the untouched one is installed below.
    ASSERT_TRUE(QFile::copy(msi, changed));
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {changed, QStringLiteral("-q"), QStringLiteral("UPDATE `Directory` SET `DefaultDir`='Moved Suite' WHERE `Directory`='INSTALLDIR'")},
                         &error);
    // The output of the tool is not looked at; an empty error text is the sign that the update
    // went through.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    MsiHandle db = 0, reference = 0;
    ASSERT_EQ(MsiDatabase::open(changed, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    ASSERT_EQ(MsiDatabase::open(msi, MsiDatabase::OpenMode::ReadOnly, reference), MsiResult::Success);
    const QString mst = work + QLatin1String("/move.mst");
    // The changed database comes first and the reference second. The transform holds what turns
    // the reference into the changed one, here the folder name Plain Suite becoming Moved Suite.
    EXPECT_EQ(MsiTransform::generate(db, reference, mst, &error), MsiResult::Success) << error.toStdString();
    MsiRecord::closeHandle(db);
    MsiRecord::closeHandle(reference);

    // The three failing rows come before the good one, because after each of them the product must
    // still be absent. The good row comes last so that the checks after the loop find it
    // installed.
    struct Case {
        QString transforms;
        uint32_t result;
    } cases[] = {
        {work + QLatin1String("/missing.mst"), MsiInstaller::TransformFailed},
        {msi, MsiInstaller::TransformFailed},  // a package is no transform
        {QStringLiteral(":NoSuchStorage"), MsiInstaller::TransformFailed},
        {mst, MsiResult::Success},
    };
    for (const Case& c : cases) {
        const ProcessLauncher::Result r = runInstaller({"/qn", "/i", msi, MsiCommandLine::item(QStringLiteral("TRANSFORMS"), c.transforms)});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.fullExitCode, c.result) << c.transforms.toStdString();
        EXPECT_EQ(r.exitCode, c.result == MsiResult::Success ? 0 : 1);
        // The checks below are for failed runs; after the good transform the product is installed
        // and they would not hold.
        if (c.result == MsiResult::Success) continue;
        EXPECT_EQ(MsiProductStore::queryProductState(layout.productCode), -1);
        // The whole package cache must be empty, not merely free of this package, so a product
        // left installed by another test could make this fail.
        EXPECT_TRUE(QDir(MsiProductStoreWriter::packageCache()).entryList(QDir::Files).isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(KnownFolders::programFiles() + QLatin1String("/Moved Suite/f0.bin")));
    // The original folder must be absent too: finding the file under Moved Suite alone would not
    // rule out a second set of files in the untransformed place.
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + QLatin1String("/Plain Suite")));
    QString source;
    MsiProductStore::getProductInfo(layout.productCode, QStringLiteral("InstallSource"), source);
    EXPECT_EQ(source, QFileInfo(msi).absolutePath()) << "the source is the package's folder, not the private copy";
    MsiProductStore::getProductInfo(layout.productCode, QStringLiteral("PackageName"), source);
    EXPECT_EQ(source, QFileInfo(msi).fileName()) << "a repair reads the package itself, not the private copy";
    // An entry list of a missing folder is empty as well. Proving first that the folder exists
    // gives the next check its meaning, which is that no staging folder was left in it.
    EXPECT_TRUE(QFileInfo(QFileInfo(MsiProductStore::storeFile()).absolutePath()).exists());
    EXPECT_TRUE(QDir(QFileInfo(MsiProductStore::storeFile()).absolutePath()).entryList({QStringLiteral("staging-*")}, QDir::Dirs).isEmpty());
    const ProcessLauncher::Result removed = runInstaller({"/qn", "/x", layout.productCode});
    EXPECT_EQ(removed.fullExitCode, 0u);
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + QLatin1String("/Moved Suite")));
}

// A package that forces a restart: the program starts it through logind
// unless /norestart says not to; either way the run succeeded (status 0)
// and the whole result says what happened to the restart.
TEST(MsiInstallerProgramTest, ARestartThePackageForcesIsStartedUnlessSuppressed)
{
    // Must exist before the first run, so that a restart request reaches this private service and
    // can be read back from calls().
    PrivateLogind logind;
    ASSERT_TRUE(logind.ok());
    const QString work = TestEnv::root() + QLatin1String("/program-restart");
    MsiSequencePackage::Layout layout;
    layout.productCode = QStringLiteral("{E0000005-0000-4000-8000-000000000001}");
    layout.name = QStringLiteral("reboot");
    layout.folder = QStringLiteral("Reboot Suite");
    // The restart is placed after InstallFinalize, so the product is already installed when it is
    // asked for; the state query below relies on that.
    layout.productXml = QStringLiteral("<InstallExecuteSequence><ForceReboot After=\"InstallFinalize\"/></InstallExecuteSequence>");
    QString error;
    const QString msi = MsiSequencePackage::build(work, layout, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();

    ProcessLauncher::Result r = runInstaller({"/qn", "/norestart", "/i", msi});
    EXPECT_EQ(r.fullExitCode, MsiInstaller::RestartRequired);
    EXPECT_EQ(r.exitCode, 0);
    // The result alone would not show that the restart was held back; the empty call list does.
    EXPECT_TRUE(logind.calls().isEmpty()) << logind.calls().toStdString();
    EXPECT_EQ(MsiProductStore::queryProductState(layout.productCode), 5);

    r = runInstaller({"/qn", "/i", msi});  // a repair, asking for the restart again
    // RestartStarted and RestartRequired are different full results, yet both give exit status 0,
    // so a caller that needs to know whether a restart is under way has to read the full result.
    EXPECT_EQ(r.fullExitCode, MsiInstaller::RestartStarted);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(logind.calls().startsWith("Reboot")) << logind.calls().toStdString();
    // Its removal asks for one too.
    EXPECT_EQ(runInstaller({"/qn", "/norestart", "/x", layout.productCode}).fullExitCode, MsiInstaller::RestartRequired);
    EXPECT_EQ(MsiProductStore::queryProductState(layout.productCode), -1);
}

// Another account (nobody) holds the installer mutex: root's installs go on,
// and its own install waits until root's run is over.
TEST(MsiInstallerProgramTest, AnotherAccountHoldingTheInstallerMutexNeverHoldsRootsInstallsUp)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
    // The other account has to reach files below the test root, so the root is opened before the
    // driver starts.
    TestEnv::openRootToOthers();
    const QString work = TestEnv::root() + QLatin1String("/installer-squatted");
    const MsiInstallPackage::Product product{QStringLiteral("{E0000002-0000-4000-8000-000000000001}"), QStringLiteral("squat"),
                                             QStringLiteral("Squat Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    {
        // Root's installs ran before, as on any machine.
        NamedMutex earlier;
        // The inner scope destroys this mutex again before the other account creates its own under
        // the same name.
        ASSERT_EQ(earlier.create(QString::fromLatin1(MsiInstaller::mutexName), true), NamedMutex::Error::None);
    }
    MutexDriver squatter(static_cast<int>(TestEnv::nobodyUid()));
    // The answer new shows that the other account made the mutex itself rather than joining one
    // that was already there. The driver lives until the end of the test, so the install and the
    // removal below both run while it is held.
    ASSERT_EQ(squatter.send(QStringLiteral("create ") + QLatin1String(MsiInstaller::mutexName) + QStringLiteral(" 1")), "new");
    ProcessLauncher::Result r = runInstaller({"/qn", "/i", msi});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.fullExitCode, 0u);
    EXPECT_EQ(MsiProductStore::queryProductState(product.productCode), 5);
    r = runInstaller({"/qn", "/x", product.productCode});
    EXPECT_EQ(r.fullExitCode, 0u);
}

// The log another account put where root's install logs first (a file of its
// own in a shared folder, a link to root's file) receives nothing; the
// install still runs.
TEST(MsiInstallerProgramTest, ALogPutInPlaceByAnotherAccountReceivesNothing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
    TestEnv::openRootToOthers();
    const QString work = TestEnv::root() + QLatin1String("/installer-planted");
    const MsiInstallPackage::Product product{QStringLiteral("{E0000003-0000-4000-8000-000000000001}"), QStringLiteral("plant"),
                                             QStringLiteral("Plant Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(work, product, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    const QString shared = TestEnv::root() + QLatin1String("/shared-tmp");
    QDir().mkpath(shared);
    // Write access for everyone plus the sticky bit, as on /tmp. The mode is set explicitly
    // because mkpath is subject to the umask, which could keep the other account from creating its
    // file.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    MutexDriver planter(static_cast<int>(TestEnv::nobodyUid()));
    const QString planted = shared + QLatin1String("/install.log");
    // The driver creates the file, not this process, so it belongs to the other account.
    ASSERT_EQ(planter.send(QStringLiteral("touch ") + planted), "made");
    const QString secret = work + QLatin1String("/root-only.txt");
    ASSERT_TRUE(TestEnv::writeFile(secret, "root"));
    const QString linked = shared + QLatin1String("/linked.log");
    // The link leads to a file that root can write, so a log opened through it would change the
    // text that is compared at the end.
    ASSERT_TRUE(QFile::link(secret, linked));

    // The first round installs the product and the second repairs it. Both must succeed, since a
    // log that cannot be used is no reason to fail an install.
    for (const QString& log : {planted, linked}) {
        ProcessLauncher::Result r = runInstaller({"/qn", "/log", log, "/i", msi});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.fullExitCode, 0u) << log.toStdString();
    }
    // The file was created empty, so any log line written to it would show in its size.
    EXPECT_EQ(QFileInfo(planted).size(), 0);
    EXPECT_EQ(TestEnv::readFile(secret), "root");
    EXPECT_EQ(runInstaller({"/qn", "/x", product.productCode}).fullExitCode, 0u);
}

}  // namespace
