/*
 * Runs the deployment manager on small images made on disk and compares what it leaves in the INI
 * files and the script. An image test writes the setup INI first and then calls start(), which
 * passes the INI path through the command line and builds the settings and the manager; the places
 * are fixed from then on. Downloads are recorded before they are targeted, because targeting
 * rewrites the script from the records. The escaping tests read the written lines back with a
 * small model of cmd, so they judge the command that would run and not its spelling.
 */
#include "DeployMgr.h"

#include "CommandLine.h"
#include "DeploymentCommand.h"
#include "DeploymentScript.h"
#include "IniReader.h"
#include "SettingManager.h"
#include "encoding/Utf16Codec.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <ostream>

// Stands in the global namespace, where QString lives, because googletest finds a PrintTo by
// argument-dependent lookup.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The asset layer's value type as the deployment manager uses it.
class TestAsset {
public:
    // QHash::value needs a default constructor to have something to return for a missing key.
    TestAsset() = default;
    explicit TestAsset(const QVariantMap& map) : m_data(map) {}
    QString id() const { return m_data.value(QStringLiteral("id")).toString(); }
    QVariantMap data() const { return m_data; }

private:
    QVariantMap m_data;
};

const QByteArray kBom = "\xEF\xBB\xBF";
const QString kZel = QStringLiteral("L1&2015&X&B42");

QVariantMap record(const QString& id, const QVariantMap& more = {}) {
    QVariantMap map{{"id", id}, {"state", 0}, {"zel", kZel}};
    // An entry of more replaces the default of the same name: record("u1", {{"state", 9}}) has
    // state 9 and still the zel kZel.
    for (auto it = more.cbegin(); it != more.cend(); ++it) map.insert(it.key(), it.value());
    return map;
}

// One script line as the batch processor reads it: "%%" gives "%", "%NAME%"
// (NAME of letters, digits and underscores, not starting with a digit) is an
// environment reference and any other "%" would expand something else (an
// argument, a modifier, a substring); outside quotes "^" takes the next
// character literally and & | < > ( ) are operators. The command keeps the
// references as written.
struct BatchLine {
    bool expands = false;
    bool hasOperator = false;
    QStringList references;
    QString command;  // the command text the program is started with
};
// Works in two passes, since cmd expands percent signs before it looks at quotes and carets. The
// first pass turns line into text and collects the references; the second turns text into the
// command. The written line "%%A%% ^& b" becomes "%A% ^& b" with no reference, then the command
// "%A% & b" with no operator.
BatchLine readBatchLine(const QString& line) {
    BatchLine out;
    QString text;
    // Anchored, and matched against the rest of the line from i, so a match begins at the percent
    // sign being looked at and not at a later one.
    static const QRegularExpression reference(QStringLiteral("^%([A-Za-z_][A-Za-z0-9_]*)%"));
    for (int i = 0; i < line.size(); ++i) {
        if (line.at(i) != QLatin1Char('%')) {
            text += line.at(i);
        } else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('%')) {
            text += line.at(++i);
        } else if (const QRegularExpressionMatch m = reference.match(line.mid(i)); m.hasMatch()) {
            out.references << m.captured(1);
            text += m.captured(0);
            // Stops on the closing percent sign, which the loop's own step then passes. In "%A%B%"
            // the reference A ends at index 2, B is plain text, and the last sign opens nothing,
            // so it sets expands.
            i += m.capturedLength(0) - 1;
        } else {
            // The sign is also left out of text, so the command differs from the feed's text as
            // well.
            out.expands = true;
        }
    }
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Quotes stay in the command and only switch the state. The toggle comes before the two
        // tests below, so a caret or an operator inside quotes is an ordinary character.
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('^')) {
            if (i + 1 == text.size()) out.hasOperator = true;  // would join the next line
            else out.command += text.at(++i);
            continue;
        }
        if (!quoted && QStringLiteral("&|<>()").contains(c)) out.hasOperator = true;
        out.command += c;
    }
    return out;
}

// The update section as the script holds it.
QString section(const QStringList& commands) {
    // With no commands this still gives a start line, one blank line and a finish line. Each
    // command adds a blank line and its own line before that last blank.
    QString text = DeploymentScript::kStartLine + "\r\n";
    for (const QString& command : commands) text += "\r\n" + command + "\r\n";
    return text + "\r\n" + DeploymentScript::kFinishLine + "\r\n";
}

// A deployment image: <folder>/setup.ini (UTF-16LE with mark, as the
// deployment tool writes it) and <folder>/../SMS_SCCM scripts/Prod_SCCM.txt.
class DeploymentImage : public ::testing::Test {
protected:
    // Must run before start(). The assertions in here only leave this helper when they fail; the
    // calling test goes on.
    void makeImage(const QString& platform, const QString& adminLocation, bool withScript = true) {
        QString ini = "[SETUP]\r\nDEPLOYMENT_NAME=Prod\r\nADMIN_IMAGE_LOCATION=" + adminLocation + "\r\n";
        // A null platform leaves the key out, while an empty one writes the key with an empty
        // value, so both cases can be tested.
        if (!platform.isNull()) ini += "DEPLOYMENT_PLATFORM=" + platform + "\r\n";
        ini += "[UPDATES]\r\nUPDATES=\r\n";
        ASSERT_TRUE(TestEnv::writeFile(iniPath(), Utf16Codec::encodeUtf16LE(ini, true)));
        if (withScript) {
            ASSERT_TRUE(TestEnv::writeFile(scriptFile(), "@echo off\r\nsetup.exe /q\r\n"));
        }
    }
    void start() {
        // The INI path reaches the manager only through this shared command line, so it has to be
        // set before the two objects below are built.
        CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", iniPath()});
        settings = std::make_unique<SettingManager>(true, nullptr);
        mgr = std::make_unique<DeployMgr>(settings.get());
    }
    // A downloaded package in the image's Updates folder.
    QString package(const QString& name) {
        const QString path = folder + "/Updates/" + name;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is
        // reported and the path is returned anyway.
        EXPECT_TRUE(TestEnv::writeFile(path, "package"));
        return path;
    }
    // Records an update downloaded to path with a command line and targets it.
    void recordDownload(const QString& id, const QString& path, const QVariant& commandLine = QVariant()) {
        QVariantMap file;
        // Without a command line the file entry has no such key at all, which is how the tests
        // reach the default "/q" of an executable.
        if (commandLine.isValid()) file.insert("commandLine", commandLine);
        // State 7 and downloadedFile go in together, as the manager's later checks look at both
        // the record and the package on disk. A test then names the id in setTargetedUpdates to
        // get its command into the script.
        ASSERT_TRUE(mgr->saveRecord(id, record(id, {{"state", 7}, {"downloadedFile", path}, {"files", QVariantList{file}}})));
    }
    QString script() const {
        const QByteArray bytes = TestEnv::readFile(scriptFile());
        // Checks the mark here for every test that reads a rewritten script, then strips it so
        // that the expected texts need not carry it. A script no rewrite has touched has no mark
        // and must be read with readFile.
        EXPECT_TRUE(bytes.startsWith(kBom));
        return QString::fromUtf8(bytes.mid(kBom.size()));
    }
    QString iniPath() const { return folder + "/setup.ini"; }
    QString scriptFile() const { return QFileInfo(folder).path() + "/SMS_SCCM scripts/Prod_SCCM.txt"; }

    QString folder = KnownFolders::fromWindowsPath(QStringLiteral("D:\\Deploy\\Prod"));
    // Declared before mgr so that it is destroyed after it: mgr is built on a raw pointer to this
    // object.
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<DeployMgr> mgr;
};

}  // namespace

TEST_F(DeploymentImage, DerivesItsPlacesAndTakesOverTheDownloadFolder) {
    makeImage("X86", "D:\\Deploy\\Prod\\");
    // A settings file left in the image with another location. It has to exist before start() so
    // that the test shows the old value being replaced, not just a missing one being filled in.
    QSettings stale(folder + "/Updates/MvQuillarySvc.ini", QSettings::IniFormat);
    stale.setValue("DownloadManager/Location", "/elsewhere");
    // Puts the value on disk now; QSettings may otherwise delay the write.
    stale.sync();
    start();
    EXPECT_EQ(mgr->deploymentName(), "Prod");
    EXPECT_EQ(mgr->deploymentIniPath(), iniPath());
    EXPECT_EQ(mgr->updatesIniPath(), folder + "/Updates/updates_x86.ini");
    EXPECT_EQ(mgr->scriptPath(), QFileInfo(scriptFile()).canonicalFilePath());
    // The trailing backslash of the INI value comes back as a trailing "/".
    EXPECT_EQ(mgr->adminImageLocation(), folder + "/");
    EXPECT_EQ(mgr->downloadFolder(), folder + "/Updates");
    EXPECT_EQ(settings->getDownloadLocation("APP:any"), folder + "/Updates");
}

struct PlatformCase {
    const char* name;
    QString platform;  // null: no key
    QString updatesIni;
};
// Makes googletest print the case's name instead of the raw bytes of the struct. It sits in the
// same namespace as PlatformCase so that argument-dependent lookup finds it.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }
class DeploymentPlatform : public DeploymentImage, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(DeploymentPlatform, SelectsTheUpdatesIni) {
    makeImage(GetParam().platform, QString());
    start();
    EXPECT_EQ(QFileInfo(mgr->updatesIniPath()).fileName(), GetParam().updatesIni);
}

// Only "x86" in some case selects the x86 list; a missing key, an empty value and "x64" all select
// the x64 one. The case names become part of the test names, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Platforms, DeploymentPlatform,
                         ::testing::Values(PlatformCase{"upper_x86", "X86", "updates_x86.ini"},
                                           PlatformCase{"lower_x86", "x86", "updates_x86.ini"},
                                           PlatformCase{"missing", QString(), "updates_x64.ini"},
                                           PlatformCase{"empty", "", "updates_x64.ini"},
                                           PlatformCase{"x64", "x64", "updates_x64.ini"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeploymentImage, NamesInTheImageMatchWithoutRegardToCase) {
    // No script is made here, so no folder with the exact name "SMS_SCCM scripts" can win over the
    // differently cased one below.
    makeImage("x86", QString(), false);
    ASSERT_TRUE(TestEnv::writeFile(folder + "/updates/updates_x86.ini", "[UPDATES]\r\nUPDATES=u1\r\n"));
    const QString script = QFileInfo(folder).path() + "/sms_sccm SCRIPTS/prod_sccm.TXT";
    ASSERT_TRUE(TestEnv::writeFile(script, "rem\r\n"));
    start();
    EXPECT_EQ(mgr->updatesIniPath(), folder + "/updates/updates_x86.ini");
    // u1 comes from the list written above, so this shows that the existing INI is really read and
    // not only named.
    EXPECT_FALSE(mgr->isNewUpdate("u1"));
    EXPECT_EQ(mgr->scriptPath(), QFileInfo(script).canonicalFilePath());
    // The list, the downloads and the service's settings share that one folder.
    EXPECT_EQ(mgr->downloadFolder(), folder + "/updates");
    EXPECT_EQ(settings->getDownloadLocation("APP:any"), folder + "/updates");
    EXPECT_TRUE(QFileInfo::exists(folder + "/updates/MvQuillarySvc.ini"));
    // Tells the two spellings apart only on a file system that respects case, as the test expects.
    EXPECT_FALSE(QFileInfo::exists(folder + "/Updates"));
}

TEST_F(DeploymentImage, AFreshImageGetsOneUpdatesFolder) {
    makeImage("x86", QString(), false);
    start();
    EXPECT_EQ(mgr->updatesIniPath(), folder + "/Updates/updates_x86.ini");
    EXPECT_EQ(mgr->downloadFolder(), folder + "/Updates");
    // Lists the real folder entries, so a second folder in another spelling would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Updates"});
}

TEST_F(DeploymentImage, WithoutAScriptNothingIsWrittenButTheTargets) {
    makeImage("x86", QString(), false);
    start();
    EXPECT_TRUE(mgr->scriptPath().isEmpty());
    ASSERT_TRUE(TestEnv::writeFile(scriptFile(), "made later\r\n"));  // paths are fixed at construction
    mgr->setTargetedUpdates({"u1"});
    EXPECT_EQ(mgr->getTargetedUpdates(), QStringList{"u1"});
    // The bytes are compared whole: a rewrite would have added a byte-order mark and a section.
    EXPECT_EQ(TestEnv::readFile(scriptFile()), "made later\r\n");
}

TEST_F(DeploymentImage, TargetedUpdates) {
    makeImage("x86", QString());
    start();
    EXPECT_TRUE(mgr->getTargetedUpdates().isEmpty());
    const QByteArray untouched = TestEnv::readFile(iniPath());
    mgr->removeTargetedUpdates({"u1"});  // an empty list is left alone
    EXPECT_EQ(TestEnv::readFile(iniPath()), untouched);
    EXPECT_EQ(TestEnv::readFile(scriptFile()), "@echo off\r\nsetup.exe /q\r\n");

    // The empty id is stored as an empty entry, which gives the double semicolon, and it is read
    // back as one.
    mgr->setTargetedUpdates({"u1", "", "u2", "u3"});
    EXPECT_EQ(IniReader(iniPath()).value("UPDATES", "UPDATES"), "u1;;u2;u3");
    EXPECT_EQ(mgr->getTargetedUpdates(), (QStringList{"u1", "", "u2", "u3"}));
    EXPECT_TRUE(mgr->isTargetedUpdate("u2"));
    EXPECT_FALSE(mgr->isTargetedUpdate("U2"));
    // None of these ids has a record, so the section holds no command, yet it is still written.
    EXPECT_EQ(script(), "@echo off\r\nsetup.exe /q\r\n" + section({}));
    EXPECT_TRUE(TestEnv::readFile(iniPath()).startsWith("\xFF\xFE"));  // the INI keeps its encoding

    // u9 is not in the list and is passed over; the empty entry stays because it was not named.
    mgr->removeTargetedUpdates({"u1", "u9"});
    EXPECT_EQ(mgr->getTargetedUpdates(), (QStringList{"", "u2", "u3"}));
    // Replaces the script with a text that a rewrite would change, so that the last check can tell
    // whether one took place.
    ASSERT_TRUE(TestEnv::writeFile(scriptFile(), "marker\r\n"));
    // The result follows the order of the stored list, not that of the argument, and the empty
    // entry goes because the argument does not name it.
    mgr->retainTargetedUpdates({"u3", "u2"});
    EXPECT_EQ(mgr->getTargetedUpdates(), (QStringList{"u2", "u3"}));
    mgr->retainTargetedUpdates({});
    // The default "absent" tells an empty list from a missing key: the key has to stay with an
    // empty value.
    EXPECT_EQ(IniReader(iniPath()).value("UPDATES", "UPDATES", "absent"), "");
    EXPECT_EQ(TestEnv::readFile(scriptFile()), "marker\r\n");  // retaining does not rewrite the script
}

TEST_F(DeploymentImage, RecordsUpdatesAndReadsThemBack) {
    makeImage("x86", QString());
    start();
    QHash<QString, TestAsset> assets;
    assets.insert("u1", TestAsset(record("u1", {{"files", QVariantList{QVariantMap{{"commandLine", "/s"}, {"errorCode", 3010}}}}})));
    // "files" is present but empty, so the command line has to come from "file". That entry has no
    // error code, which the check further down relies on.
    assets.insert("u2", TestAsset(record("u2", {{"files", QVariantList{}}, {"file", QVariantList{QVariantMap{{"commandLine", "/x"}}}}})));
    mgr->saveAssets(assets);
    EXPECT_FALSE(mgr->isNewUpdate("u1"));
    EXPECT_FALSE(mgr->isNewUpdate("u2"));
    EXPECT_TRUE(mgr->isNewUpdate("u3"));
    EXPECT_TRUE(mgr->getTargetedUpdates().isEmpty());  // recording targets nothing

    QString commandLine = "unset";
    // An unlikely starting value, so that an untouched output can be told from one set to 0.
    int errorCode = -5;
    mgr->getUpdateFileInfo("u1", commandLine, errorCode);
    EXPECT_EQ(commandLine, "/s");
    EXPECT_EQ(errorCode, 3010);
    errorCode = -5;
    mgr->getUpdateFileInfo("u2", commandLine, errorCode);  // "file" when "files" is empty
    EXPECT_EQ(commandLine, "/x");
    // The entry has no errorCode, so the caller's value stays as it was.
    EXPECT_EQ(errorCode, -5);
    commandLine = "unset";
    mgr->getUpdateFileInfo("u3", commandLine, errorCode);
    // An update without a record leaves the caller's text alone.
    EXPECT_EQ(commandLine, "unset");
    EXPECT_EQ(mgr->getUpdateValue("u1", "zel").toString(), kZel);
    EXPECT_FALSE(mgr->getUpdateValue("u1", "missing").isValid());
    EXPECT_FALSE(mgr->getUpdateValue("u3", "zel").isValid());

    // An asset already recorded is not saved again by saveAssets, only by saveAsset.
    QHash<QString, TestAsset> again;
    again.insert("u1", TestAsset(record("u1", {{"state", 9}})));
    mgr->saveAssets(again);
    EXPECT_EQ(mgr->getUpdateState("u1"), 0);
    mgr->saveAsset(again.value("u1"));
    EXPECT_EQ(mgr->getUpdateState("u1"), 9);
    // u1 was saved twice but is listed once. The expected order cannot come from QHash, whose
    // iteration order is not defined.
    EXPECT_EQ(IniReader(mgr->updatesIniPath()).value("UPDATES", "UPDATES"), "u1;u2");

    // A record that does not parse reads as empty; the list key is no record.
    ASSERT_TRUE(TestEnv::writeFile(mgr->updatesIniPath(),
                                   TestEnv::readFile(mgr->updatesIniPath()).replace("UPDATES=u1;u2", "UPDATES=u1;u2\r\nbad={oops")));
    // The broken record was placed right after the list line, which keeps it in the same section
    // as the good ones.
    EXPECT_FALSE(mgr->getUpdateValue("bad", "state").isValid());
    EXPECT_EQ(mgr->getUpdateState("bad"), 0);
    // "updates" equals the list's key but for case, so saving a record under it would overwrite
    // the list. The call is refused and the next check finds the list unchanged.
    EXPECT_FALSE(mgr->saveRecord("updates", record("updates")));
    EXPECT_EQ(IniReader(mgr->updatesIniPath()).value("UPDATES", "UPDATES"), "u1;u2");
}

TEST_F(DeploymentImage, ARecordedDownloadSurvivesWhileItsPackageExists) {
    makeImage("x86", QString());
    start();
    const QString path = package("fix1.msp");
    recordDownload("u1", path);
    // The new data has state 0 and no downloadedFile, yet both recorded values are expected to
    // survive because the package is still on disk.
    mgr->saveAsset(TestAsset(record("u1")));  // state 0 from a feed refresh
    EXPECT_EQ(mgr->getUpdateState("u1"), 7);
    EXPECT_EQ(mgr->getUpdateValue("u1", "downloadedFile").toString(), path);
    // With the package gone the same save goes through as given, and the state falls from 7 to 0.
    QFile::remove(path);
    mgr->saveAsset(TestAsset(record("u1")));
    EXPECT_EQ(mgr->getUpdateState("u1"), 0);
}

TEST_F(DeploymentImage, LoadsTheAssetsOfTheTargetedProducts) {
    makeImage("x86", QString());
    start();
    QHash<QString, TestAsset> assets;
    assets.insert("u1", TestAsset(record("u1")));
    // Belongs to a product the image never targets, so it must be missing from the final load.
    assets.insert("u2", TestAsset(record("u2", {{"zel", "OTHER&1&X&B1"}})));
    mgr->saveAssets(assets);
    QList<TestAsset> loaded;
    mgr->loadAssets(loaded);
    EXPECT_TRUE(loaded.isEmpty());  // no targeted products yet

    mgr->loadTargetedZELs();  // the image has no products yet: read again next time
    EXPECT_TRUE(mgr->targetedZELs().isEmpty());

    // The image's products: one in its setup INI, one in the registry
    // library's deployment data of that INI.
    const QString ini = "[SETUP]\r\nDEPLOYMENT_NAME=Prod\r\nADMIN_IMAGE_LOCATION=" + folder +
                        "\r\nEXE_SEQUENCE=P1;P2\r\n[P1]\r\nACTION=INSTALL\r\nZEL=" + QString(kZel) +
                        "\r\n[P2]\r\nACTION=install\r\nZEL2=P2-CODE\r\nZEL=P2&1&X&B0\r\n";
    // Written after start() on purpose: the products are read when loadTargetedZELs is called, not
    // when the manager is built.
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), Utf16Codec::encodeUtf16LE(ini, true)));
    // Gives P2 the identifier ending in B1, while the INI says B0, so the result shows which of
    // the two sources was used.
    ASSERT_TRUE(TestEnv::writeFile(folder + "/zel2-deployment.json",
                                   R"({"products": [{"identifier": "P2&1&X&B1", "prodLineCode": "P2", "release": "1"}]})"));
    mgr->loadTargetedZELs();
    // P1 counts with the ZEL of its INI section. P2, whose section also has a ZEL2 key, counts
    // with the identifier from the deployment data, and its B0 value does not appear.
    EXPECT_EQ(mgr->targetedZELs(), (QSet<QString>{kZel, "P2&1&X&B1"}));
    mgr->loadAssets(loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first().id(), "u1");
}

// The image of the Windows example: D:\Deploy\Prod with the admin image
// location D:\Deploy\Prod\, several kinds of package, and a script that an
// earlier run already gave an update section.
TEST_F(DeploymentImage, WritesTheInstallCommandsOfTheSampleImage) {
    makeImage("x86", "D:\\Deploy\\Prod\\");
    // Holds both kinds of marker trouble at once: a finish line with no start before it, which is
    // dropped while "rem keep" after it stays, and an old section followed by "after", both of
    // which go.
    ASSERT_TRUE(TestEnv::writeFile(scriptFile(), "@echo off\r\n" + DeploymentScript::kFinishLine.toUtf8() + "\r\nrem keep\r\n" +
                                                     DeploymentScript::kStartLine.toUtf8() +
                                                     "\r\n\r\nold command\r\n:== Finish update installation\r\nafter\r\n"));
    start();
    // The four packages cover the command forms. A patch is applied with /update, and an installer
    // with /i even when its extension is in capitals; both use a path relative to the image. An
    // executable is started by its full path, with "/q" or its own command line.
    recordDownload("patch", package("fix1.msp"));
    recordDownload("product", package("Core.MSI"));
    recordDownload("tool", package("tool.exe"));
    recordDownload("tool2", package("tool2.exe"), "/silent /norestart");
    // Saved directly and not through package(), which would create the file that has to be absent.
    ASSERT_TRUE(mgr->saveRecord("missing", record("missing", {{"state", 7}, {"downloadedFile", folder + "/Updates/gone.msp"}})));
    // "missing" has a record but no package and "unknown" has no record. Neither gets a command,
    // and the others keep the order of this list.
    mgr->setTargetedUpdates({"patch", "missing", "product", "tool", "tool2", "unknown"});

    EXPECT_EQ(script(), "@echo off\r\nrem keep\r\n" +
                            section({"msiexec /qn /norestart /update \"Updates/fix1.msp\" REINSTALL=ALL",
                                     "msiexec /qn /norestart /i \"Updates/Core.MSI\"",
                                     "\"" + folder + "/Updates/tool.exe\" /q",
                                     "\"" + folder + "/Updates/tool2.exe\" /silent /norestart"}));
    // A second rewrite replaces the section and keeps the rest.
    mgr->removeTargetedUpdates({"patch", "product", "tool"});
    // The list still holds "missing", "tool2" and "unknown", of which only tool2 can give a
    // command.
    EXPECT_EQ(script(), "@echo off\r\nrem keep\r\n" + section({"\"" + folder + "/Updates/tool2.exe\" /silent /norestart"}));
}

struct ScriptCase {
    const char* name;
    // Raw bytes, because the encoding of the old script is part of what is tested; kept is the
    // decoded text.
    QByteArray before;
    QString kept;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
class DeploymentScriptRewrite : public DeploymentImage, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(DeploymentScriptRewrite, KeepsTheLinesBeforeTheSection) {
    makeImage("x86", QString());
    ASSERT_TRUE(TestEnv::writeFile(scriptFile(), GetParam().before));
    start();
    // Even an empty list rewrites the script, so this is the shortest way to run a rewrite with
    // nothing in the section.
    mgr->setTargetedUpdates({});
    EXPECT_EQ(script(), GetParam().kept + section({}));
}

// Kept lines come back with CR LF whatever they had before. A start line with a trailing blank is
// no marker and stays. The byte E9 alone is not valid UTF-8, so the "ansi" text is read as Latin-1
// and written back as UTF-8. The literal with the mark is split because the C after \xBF would
// otherwise count as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Scripts, DeploymentScriptRewrite,
    ::testing::Values(ScriptCase{"no_section", "a\r\nb\r\n", "a\r\nb\r\n"},
                      ScriptCase{"no_last_line_end", "a\r\nb", "a\r\nb\r\n"},
                      ScriptCase{"lf_line_ends", "a\nb\n", "a\r\nb\r\n"},
                      ScriptCase{"empty", "", ""},
                      ScriptCase{"earlier_run", "a\r\n:== Start update installation\r\nx\r\n:== Finish update installation\r\ntail\r\n", "a\r\n"},
                      ScriptCase{"stray_finish_line", ":== Finish update installation\r\na\r\n", "a\r\n"},
                      ScriptCase{"start_line_with_blank", "a\r\n:== Start update installation \r\n", "a\r\n:== Start update installation \r\n"},
                      ScriptCase{"utf8_with_mark", "\xEF\xBB\xBF" "Caf\xC3\xA9\r\n", "Caf\u00e9\r\n"},
                      ScriptCase{"ansi", "Caf\xE9\r\n", "Caf\u00e9\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts of the feed (command lines, package file names) never add a command
// to the script: the section holds exactly one command per written package,
// and the batch processor starts each program with exactly the feed's text.
struct HostileCase {
    const char* name;
    QString fileName;
    QString commandLine;
    // False when the package must get no command at all, because its text cannot be put on one
    // script line unchanged.
    bool written;
    QStringList references = {};  // the environment references cmd expands in the hostile line
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
class DeploymentHostileText : public DeploymentImage, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(DeploymentHostileText, AddsNoCommand) {
    const HostileCase& c = GetParam();
    makeImage("x86", "D:\\Deploy\\Prod\\");
    start();
    const QString path = package(c.fileName);
    // Makes sure that the odd file name really exists on disk. Otherwise a case expecting no
    // command would pass merely because the package was missing.
    ASSERT_TRUE(QFileInfo::exists(path));
    recordDownload("hostile", path, c.commandLine);
    // An ordinary package after the hostile one shows that refusing or escaping the first does not
    // disturb the next.
    recordDownload("plain", package("fix1.msp"));
    mgr->setTargetedUpdates({"hostile", "plain"});

    QStringList lines = script().split("\r\n");
    ASSERT_GE(lines.size(), 3);
    const int start = lines.indexOf(DeploymentScript::kStartLine);
    // The two lines of the sample script, "@echo off" and "setup.exe /q", come first, so the
    // section starts at index 2.
    ASSERT_EQ(start, 2);
    lines = lines.mid(start);
    const QStringList commands = c.written ? QStringList{"<hostile>", "<plain>"} : QStringList{"<plain>"};
    // Each command takes two lines, its blank and itself. The other four are the start line, the
    // last blank, the finish line and the empty piece that split leaves after the final line end:
    // 8 for two commands, 6 for one. A command slipped in by the feed's text would raise the
    // count.
    ASSERT_EQ(lines.size(), 2 * commands.size() + 4) << script().toStdString();
    for (int i = 0; i < commands.size(); ++i) EXPECT_EQ(lines.at(1 + 2 * i), "");
    EXPECT_EQ(lines.at(lines.size() - 2), DeploymentScript::kFinishLine);

    QStringList expected;
    if (c.written) {
        // An installer's command takes nothing from the feed's command line, only the file name.
        const bool msi = c.fileName.endsWith(".msi", Qt::CaseInsensitive);
        expected << (msi ? "msiexec /qn /norestart /i \"Updates/" + c.fileName + "\""
                         : "\"" + path + "\" " + (c.commandLine.isEmpty() ? "/q" : c.commandLine));
    }
    expected << "msiexec /qn /norestart /update \"Updates/fix1.msp\" REINSTALL=ALL";
    for (int i = 0; i < expected.size(); ++i) {
        // Commands sit at indexes 2 and 4, each after its blank line.
        const BatchLine line = readBatchLine(lines.at(2 + 2 * i));
        EXPECT_FALSE(line.expands) << lines.at(2 + 2 * i).toStdString();
        // Only the first command, and only when it is the hostile one, may hold references; the
        // plain patch must have none.
        EXPECT_EQ(line.references, c.written && i == 0 ? c.references : QStringList()) << lines.at(2 + 2 * i).toStdString();
        EXPECT_FALSE(line.hasOperator) << lines.at(2 + 2 * i).toStdString();
        // The comparison is with the text after cmd has read the line, so extra carets or doubled
        // percent signs in the script are fine as long as they disappear again.
        EXPECT_EQ(line.command, expected.at(i));
    }
}

// Line breaks, the \x1A character and a quote in a file name lead to no command. A command line
// keeps its %NAME% references, but a file name does not: "50%PATH%.exe" must be started under
// exactly that name. In "percent_runs", "%%A%%" is the reference %A% between two literal signs,
// and "%A%B%" adds a second A followed by a literal sign.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeploymentHostileText,
    ::testing::Values(
        HostileCase{"ampersand", "tool.exe", "/q & del /q C:\\*", true},
        HostileCase{"double_ampersand", "tool.exe", "/q && calc", true},
        HostileCase{"pipe", "tool.exe", "/q | format C:", true},
        HostileCase{"double_pipe", "tool.exe", "/q || calc", true},
        HostileCase{"redirection", "tool.exe", "/q > C:\\boot.ini < nul 2>&1", true},
        HostileCase{"parentheses", "tool.exe", ") & (calc", true},
        HostileCase{"caret", "tool.exe", "/q ^& calc", true},
        HostileCase{"trailing_caret", "tool.exe", "/q ^", true},
        HostileCase{"percent_variable", "tool.exe", "/q %COMSPEC% /c calc", true, {"COMSPEC"}},
        HostileCase{"percent_references", "tool.exe", "LOG=%TEMP%\\x.log DIR=\"%ProgramFiles_X86%\" %A1%", true,
                    {"TEMP", "ProgramFiles_X86", "A1"}},
        HostileCase{"percent_reference_then_operator", "tool.exe", "/q %PATH%&calc", true, {"PATH"}},
        HostileCase{"percent_substring", "tool.exe", "/q %COMSPEC:~0,1% %PATH:a=b%", true},
        HostileCase{"percent_digit_name", "tool.exe", "/q %1% %9x%", true},
        HostileCase{"percent_runs", "tool.exe", "/q %%A%% %A%B% %% %", true, {"A", "A"}},
        HostileCase{"percent_blank_name", "tool.exe", "/q % A% %A %", true},
        HostileCase{"percent_argument", "tool.exe", "/q %0 %~dp0 %* 100%", true},
        HostileCase{"quoted_operator", "tool.exe", "INSTALLDIR=\"C:\\A & B\" /q", true},
        HostileCase{"quote_then_operator", "tool.exe", "\"\" & calc", true},
        HostileCase{"escaped_quote_trick", "tool.exe", "\\\"& calc & \\\"", true},
        HostileCase{"unbalanced_quote", "tool.exe", "/q \" & calc", true},
        HostileCase{"delayed_expansion", "tool.exe", "/q !PATH!", true},
        HostileCase{"crlf", "tool.exe", "/q\r\ncalc", false},
        HostileCase{"lf", "tool.exe", "/q\ncalc", false},
        HostileCase{"cr", "tool.exe", "/q\rcalc", false},
        HostileCase{"ctrl_z", "tool.exe", QStringLiteral("/q\x1A" "calc"), false},
        HostileCase{"file_name_ampersand", "a&calc.exe", "", true},
        HostileCase{"file_name_percent", "50%PATH%.exe", "/q", true},
        HostileCase{"file_name_percent_with_reference_line", "50%PATH%.exe", "/q %TEMP%", true, {"TEMP"}},
        HostileCase{"file_name_caret", "x^y.exe", "/q", true},
        HostileCase{"msi_file_name_operators", "a&b|c%d%.msi", "", true},
        HostileCase{"file_name_quote", "a\" & calc & \".exe", "", false},
        HostileCase{"msi_file_name_quote", "a\" & calc & \".msi", "", false},
        HostileCase{"file_name_newline", "a\ncalc.exe", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Command lines made of the characters cmd treats specially, in every order:
// read back as cmd reads the script, each is the feed's own text, expands
// nothing but its %NAME% references and holds no operator.
TEST(DeploymentCommandText, AnyMixOfMetacharactersReadsBackAsWritten) {
    // Percent signs and quotes are repeated to make them more frequent, since their pairing is the
    // hard part. Line breaks are left out because they are refused, and every text here has to be
    // accepted.
    const QString alphabet = QStringLiteral("%%%^&|<>()\"\" A_z09:~!\t");
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(20261226);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Lengths run from 0 to 23, so the empty command line is tried too.
        const int length = static_cast<int>(random.bounded(24));
        for (int i = 0; i < length; ++i) text += alphabet.at(static_cast<int>(random.bounded(alphabet.size())));
        QString written;
        ASSERT_TRUE(DeploymentCommand::escapedArguments(text, written)) << text.toStdString();
        const BatchLine line = readBatchLine(written);
        ASSERT_FALSE(line.expands) << text.toStdString() << " -> " << written.toStdString();
        ASSERT_FALSE(line.hasOperator) << text.toStdString() << " -> " << written.toStdString();
        // Equality with the original text also catches a character lost or doubled by the
        // escaping, which the two checks above would miss.
        ASSERT_EQ(line.command, text) << written.toStdString();
        // Every reference cmd expands was one in the feed's text.
        for (const QString& name : line.references) ASSERT_TRUE(text.contains('%' + name + '%')) << text.toStdString();
    }
}
