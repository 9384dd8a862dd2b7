/*
 * Checks where a product's launch path comes from, and which product the setup manager takes it
 * from. Each case clears the places searched, writes the installed-product records and shortcut
 * files it needs, then builds the product or manager from a generated setup.ini and asks for the
 * path. The first test also reads the log of registry library calls, to see whether the library
 * was used and whether its use was ended.
 */
#include "MessageSink.h"
#include "StateTestSupport.h"

#include "manager/CSetupManager.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// The code that prereq.msi reports, which the first test asserts. There the second code stands for
// some other installed product; in the second test both are recorded.
const QString kPrereqCode = QStringLiteral("{0A11F0C1-0003-4000-8000-000000000001}");
const QString kSharedCode = QStringLiteral("{0A11F0C1-0004-4000-8000-000000000001}");

// Holds both installed.json and calls.log, so removing this folder resets the records and the log
// together.
QString zelFolder() { return KnownFolders::commonAppData() + QLatin1String("/Melverin/zel2"); }

// The installed-product registry's records: product code -> shortcut name.
void writeInstalled(const std::vector<std::pair<QString, QString>>& records)
{
    QJsonArray products;
    for (const auto& r : records)
        products.append(QJsonObject{{"identifier", r.first}, {"productCode", r.first}, {"shortcutName", r.second}});
    // The tests remove this folder between cases, so it has to be made again before the write.
    QDir().mkpath(zelFolder());
    // A fatal assertion in a helper ends only the helper: the failure is recorded, but the calling
    // test goes on.
    ASSERT_TRUE(TestEnv::writeFile(zelFolder() + QLatin1String("/installed.json"),
                                   QJsonDocument(QJsonObject{{"products", products}}).toJson()));
}

QByteArray zelCalls()
{
    // No log reads as an empty array, the same as a log without calls, so a check that something
    // was not called passes in both situations.
    QFile f(zelFolder() + QLatin1String("/calls.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void placeFile(const QString& path)
{
    // The shortcut may lie in a subfolder such as "Melverin" or "Suite" that the cleanup has
    // removed, so its parents are created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(TestEnv::writeFile(path, "[Desktop Entry]\n"));
}

QString section(const QString& name, const QString& package, const QString& extra)
{
    // The three values are filled in by one arg() call, which does not look for place markers
    // inside the inserted text; chained calls could mistake a percent sign in a path for one. The
    // extra text must bring its own line end, because nothing is added after it.
    return QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%2\r\nACTION=INSTALL\r\n%3")
        .arg(name, fixtureFolder() + QLatin1Char('/') + package, extra);
}

struct LaunchCase {
    const char* name;
    bool launchKey;              // the section has LAUNCH_SHORTCUT
    bool recorded;               // installed.json exists
    QString shortcut;            // the record's shortcut name; "-" for no record of the product
    QStringList files;           // files made before asking (relative to the root)
    QString expected;            // relative to the root; "=" for the shortcut name as it stands
};

}  // namespace

// The launch path of a product: the shortcut name the installed-product
// registry records for its product code, found as it stands, then below the
// user's and the all-users' programs folders (each directly, then under
// "Melverin"), registry tags expanded; a name that would climb out of those
// folders is refused; no LAUNCH_SHORTCUT key asks nothing.
TEST(CProductLaunchTest, TheLaunchPathComesFromTheInstalledRecordAndTheProgramsFolders)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString root = TestEnv::root();
    // Places in the cases: "U" the user's programs folder, "C" all users',
    // "R" the test's root.
    const QString user = QStringLiteral("U"), common = QStringLiteral("C");
    // Turns a short place into a full path: "U/Melverin/main.desktop" has the head "U", so the
    // rest is put below the user's programs folder. A head other than U or C means the root. Files
    // and expected results both pass through here, so they cannot drift apart.
    auto place = [&](const QString& at) {
        const QString head = at.section(QLatin1Char('/'), 0, 0), rest = at.section(QLatin1Char('/'), 1);
        const QString base = head == QLatin1String("U")   ? KnownFolders::userPrograms()
                             : head == QLatin1String("C") ? KnownFolders::commonPrograms()
                                                          : root;
        return base + QLatin1Char('/') + rest;
    };
    // Serves the case with a registry tag. In the tag %5C stands for a backslash, so it names this
    // key and its value Folder; the name then expands to "Tagged/main.desktop". Written once, as
    // the cleanup between cases does not need to touch it.
    ASSERT_EQ(Registry(Registry::Hive::LocalMachine, Registry::View::Bits32)
                  .writeString(QStringLiteral("SOFTWARE\\Melverin\\Fixture"), QStringLiteral("Folder"), QStringLiteral("Tagged")),
              Registry::Status::Ok);
    // Lies outside both programs folders and is used twice: as a full name it is accepted as it
    // stands, while as a relative name that climbs out of the user's folder it is refused. The
    // file exists in both cases, so the refusal cannot be put down to a file that was not found.
    const QString absolute = root + QLatin1String("/elsewhere/direct.desktop");
    const std::vector<LaunchCase> cases = {
        {"no LAUNCH_SHORTCUT key", false, true, "main.desktop", {user + "/main.desktop"}, ""},
        {"no installed-product registry", true, false, "main.desktop", {user + "/main.desktop"}, ""},
        {"no record of the product", true, true, "-", {user + "/main.desktop"}, ""},
        {"an empty shortcut name", true, true, "", {}, ""},
        {"the user's programs folder", true, true, "main.desktop", {user + "/main.desktop", common + "/main.desktop"},
         user + "/main.desktop"},
        {"the user's Melverin folder before all users'", true, true, "main.desktop",
         {user + "/Melverin/main.desktop", common + "/main.desktop"}, user + "/Melverin/main.desktop"},
        {"all users' programs folder", true, true, "main.desktop", {common + "/main.desktop"}, common + "/main.desktop"},
        {"all users' Melverin folder", true, true, "main.desktop", {common + "/Melverin/main.desktop"},
         common + "/Melverin/main.desktop"},
        {"a name with its own folder, written with backslashes", true, true, "Suite\\main.desktop",
         {common + "/Suite/main.desktop"}, common + "/Suite/main.desktop"},
        {"a registry tag in the name", true, true, "<HKLM:SOFTWARE%5CMelverin%5CFixture:Folder>/main.desktop",
         {common + "/Tagged/main.desktop"}, common + "/Tagged/main.desktop"},
        {"an existing file as it stands", true, true, absolute, {"R/elsewhere/direct.desktop"}, "="},
        {"found nowhere", true, true, "missing.desktop", {user + "/main.desktop"}, ""},
        {"a name climbing out of the folders", true, true, QDir(KnownFolders::userPrograms()).relativeFilePath(absolute),
         {"R/elsewhere/direct.desktop"}, ""},
    };
    const QString folder = root + QLatin1String("/launch-setup");
    QDir().mkpath(folder);
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSink sink;
        clearInstalled();
        // The places searched are emptied first; a shortcut left by an earlier case could
        // otherwise answer for this one, above all where nothing should be found.
        QDir(root + QLatin1String("/elsewhere")).removeRecursively();
        QDir(KnownFolders::userPrograms()).removeRecursively();
        QDir(KnownFolders::commonPrograms()).removeRecursively();
        QDir(zelFolder()).removeRecursively();
        if (c.recorded) {
            // "-" records only the other product, so the registry exists but has no match. In the
            // other cases the wanted record comes second and has its code in small letters, so
            // neither taking the first record nor an exact comparison would find it.
            if (c.shortcut == QLatin1String("-")) writeInstalled({{kSharedCode, "main.desktop"}});
            else writeInstalled({{kSharedCode, "other.desktop"}, {kPrereqCode.toLower(), c.shortcut}});
        }
        for (const QString& f : c.files) placeFile(place(f));
        // The same file is rewritten for each case, before the reader is bound to its folder.
        ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                       (QStringLiteral("[SETUP]\r\nUI_SEQUENCE=APP\r\n")
                                        + section("APP", "prereq/prereq.msi", c.launchKey ? "LAUNCH_SHORTCUT=YES\r\n" : ""))
                                           .toUtf8()));
        BoundReader reader(folder);
        ASSERT_TRUE(reader.ok());
        StateSetupManager manager;
        manager.sourceRoot = manager.setupPath = ws(folder + QLatin1Char('/'));
        manager.localPath = ws(root + QLatin1String("/local/"));
        CProduct p(L"APP", &manager, reader.reader());
        ASSERT_TRUE(p.Initialize()) << p.lastInitStep();
        // Guards the cases that expect no path: with a different code they would pass simply
        // because no record matched.
        ASSERT_EQ(QString::fromStdWString(p.GetProductCode()), kPrereqCode);
        // "=" expects the recorded name unchanged; an empty expectation stays empty and is not
        // sent through place(), which would turn it into a folder.
        const QString expected = c.expected == QLatin1String("=") ? c.shortcut
                                 : c.expected.isEmpty()            ? QString()
                                                                   : place(c.expected);
        EXPECT_EQ(QString::fromStdWString(p.GetLaunchPath()).toStdString(), expected.toStdString());
        // Read after GetLaunchPath, so the log covers the whole query.
        const QByteArray calls = zelCalls();
        if (!c.launchKey) {
            // The record and the shortcut file both exist in this case, so the absent key alone
            // must keep the library from being asked.
            EXPECT_FALSE(calls.contains("InitInstalled"));
        } else if (c.recorded) {
            // Every use of the registry library is ended.
            EXPECT_TRUE(calls.contains("GetInstalledZel2ForProductCode " + kPrereqCode.toUtf8()));
            EXPECT_TRUE(calls.endsWith("UnInit\n")) << calls.constData();
        }
    }
}

// The setup manager's launch path is that of the last product of the
// installation list that has one.
TEST(CProductLaunchTest, TheSetupManagerTakesTheLastProductWithALaunchPath)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString root = TestEnv::root();
    const QString folder = root + QLatin1String("/launch-manager");
    QDir().mkpath(folder);
    // EXE_SEQUENCE gives the order A, then B, which makes B the last product in the installation
    // list.
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                   (QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\nEXE_SEQUENCE=A;B\r\n")
                                    + section("A", "prereq/prereq.msi", "LAUNCH_SHORTCUT=YES\r\n")
                                    + section("B", "shared/shared.msi", "LAUNCH_SHORTCUT=YES\r\n"))
                                       .toUtf8()));
    struct Row {
        const char* name;
        // Relative to the all-users' programs folder, without the U, C and R heads of the first
        // test.
        QStringList files;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"both found: the last one", {"a.desktop", "b.desktop"}, "b.desktop"},
        {"the last one missing: the one before", {"a.desktop"}, "a.desktop"},
        {"none found", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageSink sink;
        clearInstalled();
        QDir(KnownFolders::commonPrograms()).removeRecursively();
        // Both products are recorded in each row, so whether a product has a launch path depends
        // only on its shortcut file being there.
        writeInstalled({{kPrereqCode, "a.desktop"}, {kSharedCode, "b.desktop"}});
        for (const QString& f : row.files) placeFile(KnownFolders::commonPrograms() + QLatin1Char('/') + f);
        BoundReader reader(folder);
        ASSERT_TRUE(reader.ok());
        CSetupContext context;
        context.setupFolder = context.sourceFolder = ws(folder + QLatin1Char('/'));
        context.localFolder = ws(folder + QLatin1String("/local/"));
        CSetupManager manager(&context, reader.reader());
        CDependencyManager deps(&manager);
        // The order counts: the mode is chosen first, then the product list is created, then the
        // installation list from which the launch path is taken.
        manager.SelectSetupMode(1);
        ASSERT_TRUE(manager.CreateProductList());
        // Both products must be in the list. With A alone, the row where the last shortcut is
        // absent would pass without any step back from B.
        ASSERT_EQ(manager.CreateInstallationList()->size(), 2u);
        const QString expected =
            row.expected.isEmpty() ? QString() : KnownFolders::commonPrograms() + QLatin1Char('/') + row.expected;
        EXPECT_EQ(QString::fromStdWString(manager.GetLaunchPath()).toStdString(), expected.toStdString());
    }
}
