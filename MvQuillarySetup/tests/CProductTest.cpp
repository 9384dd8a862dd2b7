/*
 * Exercises CProduct against packages built by the test environment: reading them, applying
 * transforms, resolving paths, handling language packs, messages, costs and patch states. The
 * fixture gives its products a pointer to one shared m_manager, so a test steers a product by
 * changing the manager's fields before the call that reads them. Some tests run Initialize and
 * compare with tables exported straight from the .msi file; others skip it and set the product's
 * members by hand to isolate one rule. Tests that commit changes to a package work on a copy and
 * close their handle before exporting the copy again.
 */
#include "MessageSink.h"
#include "ProductTestSupport.h"

#include "msi/CFeature.h"
#include "msi/CFeatureManager.h"
#include "msi/CMsiContext.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"
#include "msg/MsgUtil.h"
#include "product/CLangPack.h"
#include "product/PropertyMap.h"
#include "util/StrUtil.h"

#include "TestEnv.h"
#include "fixtures/TransformWriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include "msi/MsiProductStore.h"
#include "profileini/ProfileIni.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Products hold a plain pointer to m_manager and use the reader owned by m_reader. That holds
// because the tests keep their products in local variables, which are gone before TearDown runs
// and before the fixture's members are destroyed.
class CProductTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can rely on m_setup
    // and m_reader without checking them again.
    void SetUp() override
    {
        m_setup = fixtureFolder();
        ASSERT_FALSE(m_setup.isEmpty()) << "the fixture packages could not be built";
        m_reader = std::make_unique<BoundReader>(m_setup);
        ASSERT_TRUE(m_reader->ok());
        m_manager.sourceRoot = ws(m_setup + QLatin1Char('/'));
        m_manager.setupPath = m_manager.sourceRoot;
        // The folder carries the name of the running test, for example
        // local-MessageSlotsAndTheirMask, so files left by one test cannot be taken for the
        // working copies of another.
        m_local = TestEnv::root() + QLatin1String("/local-") + QString::fromLatin1(
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // QFile::copy refuses to overwrite, so a leftover from an earlier run would fail the
        // copies below. The folder is only removed, not created again: a test that copies into it
        // calls mkpath first or relies on Initialize.
        QDir(m_local).removeRecursively();
        // Like sourceRoot, the path ends in a slash; the tests append relative names to it
        // directly.
        m_manager.localPath = ws(m_local + QLatin1Char('/'));
        m_manager.selected = {L"de-de"};
        m_manager.defaultMediaLanguage = L"en-us";
    }
    // The contexts hang on a process-wide instance and not on the fixture, so they are dropped
    // here to keep one test's contexts out of the next.
    void TearDown() override { CMsiContext::Instance().DeleteAllMsiContexts(); }

    // Only constructs the product. A test that needs the values of the section and the package
    // calls Initialize itself; the others set members directly and see just the rule they are
    // after.
    std::unique_ptr<CProduct> product(const std::wstring& name)
    {
        return std::make_unique<CProduct>(name, &m_manager, m_reader->reader());
    }

    QString m_setup;
    QString m_local;
    std::unique_ptr<BoundReader> m_reader;
    TestSetupManager m_manager;
};

TEST_F(CProductTest, WhatTheProductReadsIsWhatTheInstallerToolsExport)
{
    MessageSink sink;
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << "stopped at step " << main->lastInitStep();
    const QString package = m_setup + QLatin1String("/main/main.msi");
    // The export is a map from a row's first column to the rest of its columns. For Property the
    // key is the property name, so value(0) is its value.
    const auto props = exportRows(package, QStringLiteral("Property"));
    ASSERT_FALSE(props.isEmpty());
    EXPECT_EQ(main->GetProductCode(), ws(props.value(QStringLiteral("ProductCode")).value(0)));
    EXPECT_EQ(main->GetProductName(), ws(props.value(QStringLiteral("ProductName")).value(0)));
    EXPECT_EQ(main->GetProductVersion(), ws(props.value(QStringLiteral("ProductVersion")).value(0)));
    EXPECT_EQ(main->GetDisplayName(), L"Fixture Main Product");
    EXPECT_TRUE(main->IsMsi());
    EXPECT_FALSE(main->Is64BitPackage());
    EXPECT_TRUE(main->m_inUiSequence);
    EXPECT_TRUE(main->m_hasOwnUi);
    // SHAREDPROP being in this set is what lets a global value reach the working database in the
    // next test; a name outside the set is not written.
    EXPECT_EQ(main->m_globalPropertyNames, (std::set<std::wstring>{L"INSTALLDIR", L"SHAREDPROP"}));
    EXPECT_TRUE(main->IsUsingGlobalInstallPath());
    EXPECT_FALSE(main->IsUsingGlobalContentPath());
    EXPECT_EQ(main->m_msiFileName, L"main.msi");
    EXPECT_NE(main->GetMsiHandle(), 0u) << "a product of the UI sequence keeps its working database open";
    // root's package in root's folder: worked on where it lies, never copied
    // (APackageAnotherAccountCouldChangeIsReadFromACopy shows the copy).
    EXPECT_TRUE(main->m_tempPackagePath.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdWString(main->GetTempExeFullPath())));

    // One media record per volume label, in table order, as exported.
    const auto media = exportRows(package, QStringLiteral("Media"));
    // Three rows give two records because rows 1 and 2 share a volume label. The second record
    // therefore stems from DiskId 3, which is why it is compared with row "3" below.
    ASSERT_EQ(media.size(), 3);
    ASSERT_EQ(main->GetMediaList().size(), 2u);
    EXPECT_EQ(main->GetMediaList()[0]->DiskId, 1);
    // Without the key column DiskId, the Media columns count from LastSequence: index 1 is
    // DiskPrompt and index 3 is VolumeLabel.
    EXPECT_EQ(main->GetMediaList()[0]->VolumeLabel, ws(media.value(QStringLiteral("1")).value(3)));
    EXPECT_EQ(main->GetMediaList()[0]->DiskPrompt, ws(media.value(QStringLiteral("1")).value(1)));
    EXPECT_EQ(main->GetMediaList()[1]->VolumeLabel, ws(media.value(QStringLiteral("3")).value(3)));
    EXPECT_EQ(main->GetMediaList()[0]->promptText, L" [1]") << "the package's DiskPrompt holds [1]";

    // The 64-bit flag follows the summary's template.
    m_manager.platform = 3;
    auto p64 = product(L"PRODUCT64");
    ASSERT_TRUE(p64->Initialize()) << p64->lastInitStep();
    // An outside tool reads the summary information, so the flag is checked against the file
    // itself and not against the code under test.
    const TestEnv::ProcessResult info =
        TestEnv::run(QStringLiteral("msiinfo"), {QStringLiteral("suminfo"), m_setup + QLatin1String("/p64/product64.msi")});
    EXPECT_TRUE(QString::fromUtf8(info.out).contains(QLatin1String("x64")));
    EXPECT_TRUE(p64->Is64BitPackage());
    EXPECT_EQ(p64->m_platform, 3);
    EXPECT_EQ(p64->GetProductCode(), ws(exportRows(m_setup + QLatin1String("/p64/product64.msi"), QStringLiteral("Property"))
                                            .value(QStringLiteral("ProductCode"))
                                            .value(0)));
}

TEST_F(CProductTest, TheWorkingCopyCarriesParametersAndOnlyTheListedGlobalProperties)
{
    MessageSink sink;
    // Both globals are set before Initialize, which writes them into the working database.
    // SHAREDPROP is one of the package's global names and replaces "from-package"; NOTLISTED is
    // not, and reads back as empty.
    m_manager.globals = {{L"SHAREDPROP", L"global value"}, {L"NOTLISTED", L"x"}};
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
    // The working database is the one the product goes on with: it holds
    // what was written into it.
    const MsiHandle db = main->GetMsiHandle();
    ASSERT_NE(db, 0u);
    EXPECT_EQ(GetDatabaseProperty(db, L"ALPHA"), L"1");
    EXPECT_EQ(GetDatabaseProperty(db, L"SHAREDPROP"), L"global value");
    EXPECT_EQ(GetDatabaseProperty(db, L"NOTLISTED"), L"");
    EXPECT_EQ(GetDatabaseProperty(db, L"LOCALPROP"), L"untouched");
    // The product works on this package where it lies, so what it wrote must stay in the open
    // database and not reach the file. It is released first, so the export sees what is left on
    // disk.
    main.reset();
    const auto original = exportRows(m_setup + QLatin1String("/main/main.msi"), QStringLiteral("Property"));
    EXPECT_EQ(original.value(QStringLiteral("SHAREDPROP")).value(0), QLatin1String("from-package"))
        << "the package itself is never changed";
}

TEST_F(CProductTest, TransformsAreTakenInTheirOrderAndTheFirstMissingOneFailsTheOpen)
{
    // Each list holds a transform that does not exist; the one reported is
    // the first in the order embedded, language, configuration, deployment,
    // stock.
    struct Case {
        const char* name;
        int mode;
        bool embedded, language, config, deploy, stock;
        std::wstring expected;
    };
    // Nothing exists in this folder, so whichever transform is tried first is the one that fails.
    const std::wstring dir = ws(m_setup + QLatin1String("/none/"));
    const std::vector<Case> cases = {
        {"all", 4, true, true, true, true, true, dir + L"embedded.mst"},
        {"no embedded", 4, false, true, true, true, true, dir + L"language.mst"},
        {"configuration", 4, false, false, true, true, true, dir + L"config.mst"},
        {"deployment", 4, false, false, false, true, true, dir + L"deploy.mst"},
        {"stock", 4, false, false, false, false, true, dir + L"stock.mst"},
        {"no deployment outside deployment modes", 1, false, false, false, true, true, dir + L"stock.mst"},
    };
    // From case to case the leading transform drops out, which moves the expected failure to the
    // next list. The last case keeps deploy.mst available but uses mode 1, so the stock transform
    // is reported instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_manager.mode = c.mode;
        // The deployment transform has no member of its own in the product: it is deploy.mst in
        // the folder of evalMsi. An empty evalMsi means there is none.
        m_manager.evalMsi = c.deploy ? dir + L"EVAL.MSI" : L"";
        auto main = product(L"MAIN");
        if (c.embedded) main->m_embeddedTransforms = {dir + L"embedded.mst"};
        if (c.language) main->m_languageTransform = dir + L"language.mst";
        // A configuration transform under the source root is copied to the
        // local folder first; a missing one fails that copy.
        if (c.config) main->m_configTransform = dir + L"config.mst";
        if (c.stock) main->m_stockTransforms = {dir + L"stock.mst"};
        // A new sink per case makes the count below apply to this one open.
        MessageSink sink;
        EXPECT_EQ(main->OpenMsi(ws(m_setup + QLatin1String("/main/main.msi")), 0), 0u);
        ASSERT_FALSE(sink.received().empty());
        // The path is searched for inside the message, since the text around it belongs to the
        // message resource.
        const std::wstring text = sink.received().front().message.text;
        EXPECT_NE(text.find(c.expected), std::wstring::npos) << QString::fromStdWString(text).toStdString();
        EXPECT_EQ(sink.received().size(), 1u) << "the first failure ends the open";
    }
    // A transform stored inside the package is the installer's to apply.
    m_manager.mode = 1;
    // evalMsi still points into the missing folder from the last case. Outside a deployment mode
    // it is not consulted, so it cannot fail this open.
    auto main = product(L"MAIN");
    main->m_embeddedTransforms = {L":fr-FR"};
    MessageSink sink;
    const MsiHandle db = main->OpenMsi(ws(m_setup + QLatin1String("/main/main.msi")), 0);
    EXPECT_NE(db, 0u);
    EXPECT_TRUE(sink.received().empty());
    // OpenMsi hands the handle to its caller, and the product does not keep it, so it is closed
    // here.
    MsiRecord::closeHandle(db);
}

TEST_F(CProductTest, TransformsChangeThePackageInTheirOrder)
{
    // Five transforms, one per list. Each marks itself, and every pair of
    // them sets one shared property: the later of the two must win.
    const QStringList order = {QStringLiteral("embedded"), QStringLiteral("language"), QStringLiteral("config"),
                               QStringLiteral("deploy"), QStringLiteral("stock")};
    const QString dir = m_setup + QLatin1String("/mst");
    QDir().mkpath(dir);
    for (int i = 0; i < order.size(); ++i) {
        std::vector<std::pair<QString, QString>> rows{{QLatin1String("MARK_") + order[i], QStringLiteral("1")}};
        // Of the two transforms that share a pair, the one applied later leaves its name. PAIR_1_3
        // is written as "language" by transform 1 and as "deploy" by transform 3, so it must end
        // up as "deploy".
        for (int j = 0; j < order.size(); ++j)
            if (j != i) rows.push_back({QStringLiteral("PAIR_%1_%2").arg(std::min(i, j)).arg(std::max(i, j)), order[i]});
        ASSERT_TRUE(TransformWriter::writePropertyTransform(dir + QLatin1Char('/') + order[i] + QLatin1String(".mst"), rows));
    }
    m_manager.mode = 4;
    // Only the folder of this path matters for the transform: deploy.mst, written by the loop
    // above, lies in it.
    m_manager.evalMsi = ws(dir + QLatin1String("/Eval.msi"));
    auto main = product(L"MAIN");
    main->m_embeddedTransforms = {ws(dir + QLatin1String("/embedded.mst"))};
    main->m_languageTransform = ws(dir + QLatin1String("/language.mst"));
    main->m_configTransform = ws(dir + QLatin1String("/config.mst"));
    main->m_stockTransforms = {ws(dir + QLatin1String("/stock.mst"))};
    main->m_exeParams = L"ALPHA=1";  // the section's parameters, as Initialize reads them
    const QString copy = m_local + QLatin1String("/ordered.msi");
    QDir().mkpath(m_local);
    // The open below writes into the file, so it gets a copy and the fixture package stays as it
    // was for the other tests.
    ASSERT_TRUE(QFile::copy(m_setup + QLatin1String("/main/main.msi"), copy));
    MessageSink sink;
    // With 1 as the second argument the transforms and the parameters have to end up in the file.
    // The handle is closed before the export so that it reads the finished package.
    const MsiHandle db = main->OpenMsi(ws(copy), 1);
    ASSERT_NE(db, 0u) << QString::fromStdWString(sink.lastText()).toStdString();
    MsiRecord::closeHandle(db);
    // The transform lies under the source root as mst/config.mst and keeps that relative path
    // below the local folder.
    EXPECT_TRUE(QFile::exists(m_local + QLatin1String("/mst/config.mst"))) << "the configuration transform is used from the local copy";
    const auto props = exportRows(copy, QStringLiteral("Property"));
    for (const QString& name : order) EXPECT_EQ(props.value(QLatin1String("MARK_") + name).value(0), QLatin1String("1")) << name.toStdString();
    // Five transforms make ten pairs, and together they fix the whole order: swapping even two
    // neighbours would change one of the values.
    for (int i = 0; i < order.size(); ++i)
        for (int j = i + 1; j < order.size(); ++j)
            EXPECT_EQ(props.value(QStringLiteral("PAIR_%1_%2").arg(i).arg(j)).value(0), order[j])
                << order[i].toStdString() << " before " << order[j].toStdString();
    EXPECT_EQ(props.value(QStringLiteral("ALPHA")).value(0), QLatin1String("1")) << "the parameters are written too";
}

TEST_F(CProductTest, RenewedPackageCodesAreNewBracedGuids)
{
    const QString copy = m_local + QLatin1String("/renew.msi");
    QDir().mkpath(m_local);
    ASSERT_TRUE(QFile::copy(m_setup + QLatin1String("/main/main.msi"), copy));
    // QFile::copy carries over the permissions of the source, and the Transact open below needs a
    // file that can be written.
    QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto before = exportRows(copy, QStringLiteral("Component"));
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db), 0u);
    // The test does not commit. The new codes must be in the file once the handle is closed, so
    // RenewPackageCodes has to store them itself.
    ASSERT_TRUE(RenewPackageCodes(db));
    MsiRecord::closeHandle(db);
    const auto after = exportRows(copy, QStringLiteral("Component"));
    // Only upper-case hex digits and the braces are accepted; a GUID in lower case would fail the
    // match.
    const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    ASSERT_EQ(after.size(), before.size());
    QSet<QString> seen;
    // The component name is the key and stays the same, so each new ComponentId can be compared
    // with the one the same component had before.
    for (auto it = after.begin(); it != after.end(); ++it) {
        const QString id = it.value().value(0);
        EXPECT_TRUE(guid.match(id).hasMatch()) << id.toStdString();
        EXPECT_NE(id, before.value(it.key()).value(0));
        seen.insert(id);
    }
    // A set drops duplicates, so equal sizes prove that no two components were given the same
    // GUID.
    EXPECT_EQ(seen.size(), after.size());
    const QString code = exportRows(copy, QStringLiteral("Property")).value(QStringLiteral("ProductCode")).value(0);
    EXPECT_TRUE(guid.match(code).hasMatch());
    EXPECT_NE(code, QLatin1String("{0A11F0C1-0001-4000-8000-000000000001}"));
}

TEST_F(CProductTest, TheMediaTableIsRewrittenWithBoundValuesAndAnEmptyListIsRefused)
{
    MessageSink sink;
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
    const QString copy = m_local + QLatin1String("/media.msi");
    // There is no mkpath here: Initialize has already created the local folder, and the copy would
    // fail if it had not.
    ASSERT_TRUE(QFile::copy(m_setup + QLatin1String("/main/main.msi"), copy));
    QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db), 0u);
    m_manager.fromMedia = true;
    // A prompt with a quote is stored as it is.
    main->GetMediaList()[0]->DiskPrompt = L"Insert 'disk' one";
    // The record stands for disks 1 and 2, which shared the old label. Changing it once must
    // rename both rows, while row 3 has another label and keeps FIXDISK2.
    main->GetMediaList()[0]->VolumeLabel = L"NEWLABEL";
    ASSERT_TRUE(main->RewriteMediaTable(db));
    // The rewrite leaves the commit to its caller; the export below reads the file, so the changes
    // have to be stored before the handle is closed.
    ASSERT_EQ(MsiDatabase::commit(db), 0u);
    MsiRecord::closeHandle(db);
    const auto media = exportRows(copy, QStringLiteral("Media"));
    EXPECT_EQ(media.value(QStringLiteral("1")).value(1), QLatin1String("Insert 'disk' one"));
    EXPECT_EQ(media.value(QStringLiteral("1")).value(3), QLatin1String("NEWLABEL"));
    EXPECT_EQ(media.value(QStringLiteral("2")).value(3), QLatin1String("NEWLABEL")) << "every row of the old label";
    EXPECT_EQ(media.value(QStringLiteral("3")).value(3), QLatin1String("FIXDISK2"));

    ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db), 0u);
    // fromMedia is still true from above. Both refusals come from the empty list, first without
    // and then with the removable flag.
    main->m_mediaList.clear();
    EXPECT_FALSE(main->RewriteMediaTable(db)) << "no media records: refused";
    m_manager.removable = true;
    EXPECT_FALSE(main->RewriteMediaTable(db)) << "a removable setup without media records: refused";
    MsiRecord::closeHandle(db);
}

TEST_F(CProductTest, SubComponentCyclesAreRefused)
{
    const QString folder = TestEnv::root() + QLatin1String("/subcomp");
    // A, B and C form a ring, S names itself, and NOSUCH has no product behind it.
    TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                       "[A]\r\nSUBCOMPONENT=B;NOSUCH\r\n[B]\r\nSUBCOMPONENT=C\r\n[C]\r\nSUBCOMPONENT=A\r\n[S]\r\nSUBCOMPONENT=S\r\n");
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    CProduct a(L"A", &m_manager, reader.reader()), b(L"B", &m_manager, reader.reader()),
        c(L"C", &m_manager, reader.reader()), s(L"S", &m_manager, reader.reader());
    // SetSubComponents looks its names up in this map, so it has to be complete before the first
    // call. It holds plain pointers to the local products.
    m_manager.products = {{L"A", &a}, {L"B", &b}, {L"C", &c}, {L"S", &s}};
    // The order of the calls decides which one is refused. A takes B and B takes C while no ring
    // exists yet; only the link from C back to A would close it. Called in another order, a
    // different product would be the one to fail.
    EXPECT_TRUE(a.SetSubComponents());
    EXPECT_TRUE(b.SetSubComponents());
    EXPECT_FALSE(c.SetSubComponents()) << "C -> A -> B -> C";
    EXPECT_FALSE(s.SetSubComponents()) << "a product is not its own sub-component";
    // NOSUCH is skipped without failing the call, so an unknown name leaves just the products that
    // were found.
    EXPECT_EQ(a.GetSubComponents(), (std::vector<CProduct*>{&b}));
    EXPECT_TRUE(c.GetSubComponents().empty());
    EXPECT_TRUE(b.m_isSubComponent);
    // A link is kept on both sides: B knows A as its parent. A has no parent, because the link
    // from C was refused before it changed anything in A.
    EXPECT_EQ(b.GetParents(), (std::vector<CProduct*>{&a}));
    EXPECT_FALSE(a.m_isSubComponent);
}

TEST_F(CProductTest, LanguagePacksComeFromTheSectionAndTheirPackages)
{
    MessageSink sink;
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
    ASSERT_EQ(main->GetLangPacks().size(), 2u);
    // The lookup ignores letter case. The pointers it returns belong to the product and must not
    // be deleted here.
    CLangPack* en = main->FindLangPack(L"EN-US");
    CLangPack* de = main->FindLangPack(L"de-DE");
    ASSERT_NE(en, nullptr);
    ASSERT_NE(de, nullptr);
    // The product's own language is en-us although SetUp selects de-de; the selection does not
    // overwrite it.
    EXPECT_EQ(main->GetLanguage(), L"en-us");
    EXPECT_EQ(de->GetPath(), L"langpacks\\de-de\\langpack.msi");
    EXPECT_EQ(de->GetProperties(), L"LANGUAGE=de-de");
    EXPECT_EQ(de->GetDisplayName(), L"Fixture Main Language Pack");
    EXPECT_EQ(de->GetLaunchShortcut(), L"MainShortcut");
    const auto props = exportRows(m_setup + QLatin1String("/langpacks/de-de/langpack.msi"), QStringLiteral("Property"));
    EXPECT_EQ(de->GetProductCode(), ws(props.value(QStringLiteral("ProductCode")).value(0)));
    EXPECT_EQ(de->GetProductName(), ws(props.value(QStringLiteral("ProductName")).value(0)));
    EXPECT_EQ(de->GetInstallState(), Setup::INSTALLSTATE_NOT_INSTALLED);
    EXPECT_EQ(de->GetInstallAction(), Setup::INSTALLSTATE_NOT_INSTALL);
    EXPECT_TRUE(de->IsReal());
    // SetInstallAction returns the action now in force, not the one asked for. A pack that is not
    // installed cannot be uninstalled, so it stays at NOT_INSTALL; installing it is accepted.
    EXPECT_EQ(de->SetInstallAction(Setup::INSTALLSTATE_UNINSTALL), Setup::INSTALLSTATE_NOT_INSTALL);
    EXPECT_EQ(de->SetInstallAction(Setup::INSTALLSTATE_INSTALL), Setup::INSTALLSTATE_INSTALL);
    // The same language again (in another case) gives the same real pack.
    EXPECT_EQ(main->AddLangPack(L"DE-de", false), de);
    EXPECT_EQ(main->GetLangPacks().size(), 2u);
    // A pack added by its package path takes its language from LANG2LONG.
    CLangPack* byPath = main->AddLangPack(ws(m_setup + QLatin1String("/langpacks/en-us/langpack.msi")), true);
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath, en) << "en-us is real already";
    // A path with no package behind it gives nullptr, so callers have to check the result.
    EXPECT_EQ(main->AddLangPack(ws(m_setup + QLatin1String("/none.msi")), true), nullptr);

    // The language-pack product of the German pack.
    std::unique_ptr<CProduct> lp(CProduct::CreateLangPackProduct(main.get(), de));
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(lp->GetName(), L"MAIN_de-de");
    EXPECT_EQ(lp->GetKind(), CProduct::KIND_LANGPACK);
    EXPECT_EQ(lp->GetParent(), main.get());
    EXPECT_EQ(lp->GetLanguages(), (std::vector<std::wstring>{L"de-de"}));
    EXPECT_EQ(lp->GetProductCode(), de->GetProductCode());
    // "main (de-de).log" has 16 characters; taking the tail leaves out the log folder.
    EXPECT_EQ(lp->GetLogPath().substr(lp->GetLogPath().size() - 16), L"main (de-de).log");
    // The pack's own properties, LANGUAGE=de-de, come last, after the other parameters.
    EXPECT_EQ(lp->m_exeParams, L"ALPHA=1 SHAREDPROP=\"from setup\" LANGUAGE=de-de");
    EXPECT_EQ(lp->m_langPackMode, CProduct::LP_NONE);
    // The result 232 reports that there is nothing to put into a transform, so m_configTransform
    // has to stay empty and must not name a file that was never made.
    EXPECT_EQ(lp->CreateLangPackTransform(), 232u) << "the parent has no configuration: nothing differs";
    EXPECT_TRUE(lp->m_configTransform.empty());
    // Destroying the language-pack product must not take the pack along, which the lookup below
    // confirms.
    lp.reset();
    EXPECT_EQ(main->FindLangPack(L"de-de"), de) << "the pack stays with its product";
}

TEST_F(CProductTest, AvailableLanguagesMatchWholeLanguagesOnly)
{
    const QString folder = TestEnv::root() + QLatin1String("/languages");
    // AVAILABLELANGUAGES holds en-usx on purpose: a plain text search for en-us would find it, a
    // comparison of whole items does not. The pack's path comes from the section P_LANGPACK, not
    // from P.
    TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                       "[P]\r\nLPMODE=MLD\r\nAVAILABLELANGUAGES=en-usx;de-de\r\nDEFAULTMEDIALANGUAGE=de-de\r\n"
                       "EXE_PATH=p\\%lang%\\p.msi\r\n[P_LANGPACK]\r\nEXE_PATH=lp\\%lang%.msi\r\n");
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    CProduct p(L"P", &m_manager, reader.reader());
    // The product is not initialized here, so its language is set by hand.
    p.m_language = L"de-de";
    CLangPack en(&m_manager, &p, L"en-us", false);
    en.Initialize(reader.reader(), L"");
    EXPECT_TRUE(en.IsUnavailable()) << "en-us is not en-usx";
    // %lang% becomes de-de, the section's default language, and not the manager's
    // defaultMediaLanguage, which SetUp sets to en-us.
    EXPECT_EQ(en.GetPath(), L"lp\\de-de.msi") << "an unavailable pack takes the default language";
    CLangPack de(&m_manager, &p, L"DE-DE", false);
    de.Initialize(reader.reader(), L"");
    EXPECT_FALSE(de.IsUnavailable()) << "letter case does not matter";
    EXPECT_FALSE(en.IsReal());
}

TEST_F(CProductTest, InstallPathBuffersFollowTheInstallerRules)
{
    auto p = product(L"PREREQ");
    p->m_installPath = L"C:\\Apps\\XY";  // 10 characters
    wchar_t buffer[32];
    // The size goes in as the room in the buffer and comes out as a length. Ten characters need
    // room for 11 with the closing zero: 10 fails and reports 11, while 11 succeeds and reports
    // 10, without the zero.
    unsigned size = 10;
    EXPECT_FALSE(p->GetInstallPath(buffer, size));
    EXPECT_EQ(size, 11u);
    size = 11;
    EXPECT_TRUE(p->GetInstallPath(buffer, size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Apps\\XY");
    size = 32;
    // When there is no path at all the size is left alone, so a caller can tell this from a buffer
    // that is too small.
    EXPECT_FALSE(p->GetContentPath(buffer, size)) << "no content path";
    EXPECT_EQ(size, 32u);
    // With its own pages the product asks its feature manager for the folder. There is none here,
    // so the call fails although m_installPath is still set.
    p->m_hasOwnUi = true;
    EXPECT_FALSE(p->GetInstallPath(buffer, size)) << "own pages but no feature manager";
}

TEST_F(CProductTest, ExePathsResolveTheirLanguagePlaceholders)
{
    auto p = product(L"MAIN");
    p->m_packagePath = L"pkg\\%lang%\\%selectedlang%-%lcid%.msi";
    // %selectedlang% takes the selected language in the case it was given, and %lcid% its decimal
    // locale number, 1031 for de-DE. %lang% depends on the product's own languages instead.
    m_manager.selected = {L"de-DE"};
    EXPECT_EQ(p->GetExePath(), L"pkg\\%lang%\\de-DE-1031.msi") << "no languages: %lang% stays";
    p->m_languages = {L"it-it"};
    p->m_language = L"en-us";
    EXPECT_EQ(p->GetExePath(), L"pkg\\it-it\\de-DE-1031.msi");
    // With this flag a language counts only if the section lists it. it-it is not listed, so
    // m_language, en-us, takes its place; de-de below is listed and is used.
    p->m_useDefaultLanguage = true;  // AVAILABLELANGUAGES=en-us; de-de
    EXPECT_EQ(p->GetExePath(), L"pkg\\en-us\\de-DE-1031.msi");
    p->m_languages = {L"de-de"};
    EXPECT_EQ(p->GetExePath(), L"pkg\\de-de\\de-DE-1031.msi");
    // The full path adds the source root and turns the backslashes of the section into slashes.
    EXPECT_EQ(p->GetExeFullPath(), ws(m_setup) + L"/pkg/de-de/de-DE-1031.msi");
    // The working copy stays inside the local folder whatever the path says.
    for (const std::wstring& path : {std::wstring(L"..\\..\\escape\\x.msi"), std::wstring(L"/etc/x.msi"),
                                     std::wstring(L"sub/../../x.msi"), std::wstring(L"..")}) {
        p->m_packagePath = path;
        const std::wstring temp = p->GetTempExeFullPath();
        // rfind from position 0 is a prefix test: the path must begin with the local folder. It
        // must also be longer than the folder, so that even ".." gives the name of something
        // inside it.
        EXPECT_EQ(temp.rfind(m_manager.localPath, 0), 0u) << QString::fromStdWString(temp).toStdString();
        EXPECT_GT(temp.size(), m_manager.localPath.size());
        EXPECT_EQ(temp.find(L".."), std::wstring::npos);
    }
    p->m_packagePath = L"sub\\a.msi";
    EXPECT_EQ(p->GetTempExeFullPath(), m_manager.localPath + L"sub/a.msi");
    p->m_packagePath = L"pkg\\%lang%\\%selectedlang%-%lcid%.msi";
    // A local package is taken literally: its placeholders are not replaced and no source root is
    // put in front.
    p->m_localPackage = true;
    EXPECT_EQ(p->GetExePath(), p->m_packagePath);
    EXPECT_EQ(p->GetExeFullPath(), p->m_packagePath);

    // Program parameters: the install-folder tag takes the install path.
    p->m_isMsi = false;
    p->m_installPath = L"D:\\Target";
    // The value inside each tag is replaced and the tag itself stays, unlike ExpandExeParams,
    // which puts the path in place of the whole tag. A tag that is never closed is left as it is.
    p->m_exeParams = L"/s <INSTALLDIR:C:\\Old> /x <INSTALLDIR:C:\\Old>";
    EXPECT_EQ(p->GetExeParams(), L"/s <INSTALLDIR:D:\\Target> /x <INSTALLDIR:D:\\Target>");
    p->m_exeParams = L"/s <INSTALLDIR:C:\\Old";
    EXPECT_EQ(p->GetExeParams(), L"/s <INSTALLDIR:C:\\Old");
    p->m_isMsi = true;
    p->m_exeParams = L"/s <INSTALLDIR:C:\\Old>";
    EXPECT_EQ(p->GetExeParams(), p->m_exeParams) << "packages keep their parameters";
}

TEST_F(CProductTest, TransformItemsOnTheCommandLine)
{
    struct Case {
        const char* name;
        std::wstring line, transform, expected;
    };
    // A new transform joins an existing TRANSFORMS item behind a semicolon, inside the quotes if
    // there are any. An unquoted value ends at the next blank, so a.mst B=2 becomes a.mst;z.mst
    // B=2. Without an item a quoted one is appended. An empty item, an open quote or a quote in
    // the new name leaves the line unchanged.
    const std::vector<Case> cases = {
        {"quoted value with a blank", L"A=1 TRANSFORMS=\"x y.mst\" B=2", L"z.mst", L"A=1 TRANSFORMS=\"x y.mst;z.mst\" B=2"},
        {"unquoted value", L"TRANSFORMS=a.mst B=2", L"z.mst", L"TRANSFORMS=a.mst;z.mst B=2"},
        {"no item", L"A=1", L"z.mst", L"A=1 TRANSFORMS=\"z.mst\""},
        {"item at the end, empty", L"A=1 TRANSFORMS=", L"z.mst", L"A=1 TRANSFORMS="},
        {"unclosed quote keeps the line", L"A=1 TRANSFORMS=\"x.mst B=2", L"z.mst", L"A=1 TRANSFORMS=\"x.mst B=2"},
        {"a quote in the transform cannot add parameters", L"A=1", L"z.mst\" EVIL=\"1", L"A=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CProduct::AddTransformToCommandLine(c.line, c.transform), c.expected);
    }

    auto p = product(L"MAIN");
    p->m_languageTransform = L"lang.mst";
    p->m_embeddedTransforms = {L":embedded"};
    p->m_stockTransforms = {L"/abs/stock.mst"};
    p->m_transforms = {L"x\" EVIL=\"1.mst", L"t.mst"};
    p->m_configTransform = L"/no/such/config.mst";
    std::wstring line = L"A=1";
    // The lists are joined as language, embedded, stock and then the product's own. Relative names
    // get the source root in front, while names with a leading colon and absolute paths stay as
    // they are. The name with a quote is dropped, and so is the configuration transform, whose
    // file does not exist.
    p->AppendTransforms(line);
    EXPECT_EQ(line, L"A=1 TRANSFORMS=\"" + ws(m_setup) + L"/lang.mst;:embedded;/abs/stock.mst;" + ws(m_setup) +
                        L"/t.mst\"");
    p->InsertTransform(L"first.mst", 0);
    // An index past the end is accepted, and so is a name already in the list, which now holds
    // t.mst twice. The removal ignores case and takes out just one of them.
    p->InsertTransform(L"t.mst", 99);
    EXPECT_TRUE(p->RemoveTransform(L"T.MST"));
    EXPECT_EQ(p->m_transforms, (std::vector<std::wstring>{L"first.mst", L"x\" EVIL=\"1.mst", L"t.mst"}));
}

TEST_F(CProductTest, UserFoldersReachTheInstallerPropertiesQuoted)
{
    auto p = product(L"PREREQ");
    p->m_isMsi = true;
    p->m_exeParams = L"A=1";
    EXPECT_FALSE(p->SetInstallPath(L""));
    ASSERT_TRUE(p->SetInstallPath(L"C:\\Apps"));
    EXPECT_EQ(p->m_exeParams, L"A=1 INSTALLDIR=\"C:\\Apps\\\" ");
    ASSERT_TRUE(p->SetInstallPath(L"D:\\Other Place\\"));
    EXPECT_EQ(p->m_exeParams, L"A=1 INSTALLDIR=\"D:\\Other Place\\\" ");
    EXPECT_FALSE(p->SetInstallPath(L"C:\\x\" EVIL=\"1")) << "a quote would add parameters";
    // A refused path leaves the parameters as they were, with the last accepted folder still in
    // place.
    EXPECT_EQ(p->m_exeParams, L"A=1 INSTALLDIR=\"D:\\Other Place\\\" ");
    p->m_exeParams = L"B=2 CONTENTPATH=\"E:\\Old\\\" C=3";
    ASSERT_TRUE(p->SetContentPath(L"F:\\New"));
    // The value is changed where it stands, so the parameters before and after it keep their
    // order.
    EXPECT_EQ(p->m_exeParams, L"B=2 CONTENTPATH=\"F:\\New\\\" C=3");
    p->m_usesGlobalContentPath = false;
    EXPECT_FALSE(p->SetContentPath(L"F:\\New"));
    p->m_hasOwnUi = true;
    EXPECT_FALSE(p->SetInstallPath(L"C:\\Apps")) << "own pages but no feature manager";
    // A program has no installer property to fill. The folder is kept in m_installPath as given,
    // with no backslash added, and m_hasOwnUi, still true, does not stop it.
    p->m_isMsi = false;
    EXPECT_TRUE(p->SetInstallPath(L"C:\\Prog"));
    EXPECT_EQ(p->m_installPath, L"C:\\Prog");
    p->m_contentPath = L"D:\\Data";
    p->m_exeParams = L"/s <INSTALLDIR:x> <CONTENTPATH:y> <INSTALLDIR:x> <CONTENTPATH:unclosed";
    // Each complete tag gives way to its bare path, with no quotes added. The last one has no
    // closing bracket and is passed on unchanged.
    EXPECT_EQ(p->ExpandExeParams(), L"/s C:\\Prog D:\\Data C:\\Prog <CONTENTPATH:unclosed");
}

TEST_F(CProductTest, PropertiesComeFromTheMapOrTheOpenedPackage)
{
    PropertyMap map;
    SetPropertyMapValue(map, L"EMPTY", L"");
    SetPropertyMapValue(map, L"", L"ignored");
    SetPropertyMapValue(map, L"NAME", L"value");
    SetPropertyMapValue(map, L"BAD", L"a\" EVIL=\"1");
    // An empty value is a valid entry, an empty name is not. That leaves EMPTY, NAME and BAD; the
    // quote in BAD matters only when the command line is built.
    EXPECT_EQ(map.size(), 3u);
    wchar_t buffer[16];
    // "value" has five characters and needs six places with the closing zero. When it does not
    // fit, the size is left at 5 and does not report the need, unlike GetInstallPath.
    unsigned size = 5;
    EXPECT_FALSE(GetPropertyMapValue(map, L"NAME", buffer, size)) << "no room for the closing zero";
    EXPECT_EQ(size, 5u);
    size = 6;
    EXPECT_TRUE(GetPropertyMapValue(map, L"NAME", buffer, size));
    EXPECT_EQ(std::wstring(buffer), L"value");
    size = 16;
    EXPECT_FALSE(GetPropertyMapValue(map, L"NONE", buffer, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetPropertyMapCommandLine(map), L"EMPTY=\"\" NAME=\"value\" ") << "a value with a quote is left out";
    // Names are added with an empty value, and a name already in the map loses the one it had:
    // NAME no longer reads "value".
    AddPropertyMapNames(map, {L"NAME", L"NEW"});
    EXPECT_EQ(GetPropertyMapText(map, L"NAME"), L"");

    auto p = product(L"PREREQ");
    ASSERT_TRUE(p->Initialize()) << p->lastInitStep();
    // Initialize leaves this product without an open package, so the reads below have to open it
    // themselves, and the handle is then kept.
    ASSERT_EQ(p->GetMsiHandle(), 0u);
    wchar_t big[64];
    size = 5;
    // A buffer that is too small fails, but the size then tells what is needed, so the caller can
    // try again with more room.
    EXPECT_FALSE(p->GetMsiProperty(L"ProductName", big, size));
    EXPECT_EQ(size, 20u) << "the length it needs";
    size = 64;
    ASSERT_TRUE(p->GetMsiProperty(L"ProductName", big, size));
    EXPECT_EQ(std::wstring(big), ws(exportRows(m_setup + QLatin1String("/prereq/prereq.msi"), QStringLiteral("Property"))
                                            .value(QStringLiteral("ProductName"))
                                            .value(0)));
    EXPECT_NE(p->GetMsiHandle(), 0u) << "a read-only copy is kept";
    EXPECT_FALSE(p->IsContentPathOverridden());
    EXPECT_FALSE(p->SetMsiProperty(L"ANY", L"1", true)) << "not a global property of the package";
    // In this mode the value set on the product is returned, although the package is still open
    // and holds another ProductName.
    m_manager.mode = 2;
    p->SetProperty(L"ProductName", L"From map");
    size = 16;
    ASSERT_TRUE(p->GetMsiProperty(L"ProductName", buffer, size));
    EXPECT_EQ(std::wstring(buffer), L"From map");
}

// A package no other account can change is read, and worked on, where it
// lies; one another account could change is copied into the local folder
// first: a package others may write, one owned by another account, one in a
// folder others may write. Both a property read with no package open
// (PREREQ) and the working database of a product of the UI sequence (MAIN).
TEST_F(CProductTest, APackageAnotherAccountCouldChangeIsReadFromACopy)
{
    const unsigned nobody = TestEnv::nobodyUid();
    // chown takes an owner of -1 as "leave unchanged". Without this check a missing account would
    // turn the third row into a copy of the first.
    ASSERT_NE(int(nobody), -1);
    struct Row {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
        bool nobodysFile;
        bool copied;
    };
    // Beyond the first row, each one changes a single condition, so a failure points at the rule
    // that caused it.
    const Row rows[] = {
        {"root's package in root's folder", 0644, 0755, false, false},
        {"a package others may write", 0666, 0755, false, true},
        {"a package of nobody's", 0644, 0755, true, true},
        {"a package in a folder others may write", 0644, 0777, false, true},
    };
    const QString expected = exportRows(m_setup + QLatin1String("/prereq/prereq.msi"), QStringLiteral("Property"))
                                 .value(QStringLiteral("ProductName"))
                                 .value(0);
    ASSERT_FALSE(expected.isEmpty());
    const QString media = TestEnv::root() + QLatin1String("/held-media");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both folders are rebuilt for each row. Otherwise modes and owners set for the row before
        // would carry over, and an old working copy would count as one made now.
        QDir(media).removeRecursively();
        QDir(m_local).removeRecursively();
        QDir().mkpath(media);
        ASSERT_EQ(TestEnv::run(QStringLiteral("cp"), {QStringLiteral("-a"), m_setup + QLatin1String("/."), media}).exitCode, 0);
        // The top folder gets a fixed mode, so only the package and its own folder decide whether
        // a copy is made.
        ASSERT_EQ(::chmod(QFile::encodeName(media).constData(), 0755), 0);
        for (const char* package : {"prereq/prereq.msi", "main/main.msi"}) {
            const QString file = media + QLatin1Char('/') + QLatin1String(package);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), row.fileMode), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), row.folderMode), 0);
            // Giving a file to another account takes root's rights, so the test has to run as
            // root.
            if (row.nobodysFile) ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody, TestEnv::nobodyGid()), 0);
        }
        m_manager.sourceRoot = ws(media + QLatin1Char('/'));
        auto p = product(L"PREREQ");
        ASSERT_TRUE(p->Initialize()) << p->lastInitStep();
        ASSERT_EQ(p->GetMsiHandle(), 0u);
        wchar_t buffer[64];
        unsigned size = 64;
        ASSERT_TRUE(p->GetMsiProperty(L"ProductName", buffer, size));
        EXPECT_EQ(QString::fromWCharArray(buffer), expected);
        // Exactly one of two things holds: either the copy exists and no path in the source is
        // held, or the package is held where it lies and no copy was made.
        EXPECT_EQ(QFile::exists(QString::fromStdWString(p->GetTempExeFullPath())), row.copied);
        EXPECT_EQ(p->HeldPackagePath().empty(), row.copied);

        auto main = product(L"MAIN");
        ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
        EXPECT_NE(main->GetMsiHandle(), 0u);
        EXPECT_EQ(QFile::exists(QString::fromStdWString(main->GetTempExeFullPath())), row.copied);
        EXPECT_EQ(main->m_tempPackagePath.empty(), !row.copied);
    }
    m_manager.sourceRoot = ws(m_setup + QLatin1Char('/'));
}

// An installed instance of a multi-instance product answers with its own
// product code, though the package it reads is the base product's.
TEST_F(CProductTest, AnInstanceOfAMultiInstanceProductHasItsOwnCode)
{
    const QString instance = QStringLiteral("{0A11F0C1-0003-4000-8000-0000000000A1}");
    // The store is an INI file with one section per product code. The entries give the instance a
    // cached package that is the base product's, so the code read from it would be the wrong one.
    const QString store = MsiProductStore::storeFile();
    ProfileIni::writeString(store, instance, QStringLiteral("InstanceType"), QStringLiteral("1"));
    ProfileIni::writeString(store, instance, QStringLiteral("LocalPackage"), m_setup + QLatin1String("/prereq/prereq.msi"));
    auto p = product(L"PREREQ");
    ASSERT_TRUE(p->Initialize()) << p->lastInitStep();
    // Set after Initialize, which would otherwise replace it with the code found in the package.
    p->m_productCode = instance.toStdWString();
    wchar_t buffer[64];
    unsigned size = 64;
    ASSERT_TRUE(p->GetMsiProperty(L"ProductCode", buffer, size));
    EXPECT_EQ(QString::fromWCharArray(buffer), instance) << "not the base product's code";
    // The call before left the length of its result in size, so the full room has to be given
    // again.
    size = 64;
    // Only the product code is the instance's own; other properties still come from the base
    // package.
    ASSERT_TRUE(p->GetMsiProperty(L"ProductName", buffer, size));
    EXPECT_NE(std::wstring(buffer), L"");
    ProfileIni::deleteSection(store, instance);
}

TEST_F(CProductTest, MessageSlotsAndTheirMask)
{
    auto p = product(L"PREREQ");
    // The first error is kept: a second text of type 0x80 does not replace it. Type 0x88 does, and
    // the text is still read back with 0x80.
    p->SetMessage(0x80, L"first error", L"t1");
    EXPECT_EQ(p->GetMessageW(0x80), L"first error");
    p->SetMessage(0x80, L"second error", L"t2");
    EXPECT_EQ(p->GetMessageW(0x80), L"first error") << "kept without 0x40";
    p->SetMessage(0x88, L"forced error", L"t3");
    EXPECT_EQ(p->GetMessageW(0x80), L"forced error");
    p->SetMessage(0x01, L"info", L"i");
    p->SetMessage(0x02, L"warn", L"w");
    // A copy stays valid when the product goes.
    const std::wstring copy = p->GetMessageTitle(0x80);
    p->DeleteMessage(0x80, false);
    EXPECT_EQ(p->GetMessageW(0x80), L"forced error") << "slot 3 holds a text and the type lacks 0x40";
    // The same difference holds for deleting: 0x80 leaves the error in place, 0x88 removes it and
    // clears its bits in the message type.
    p->DeleteMessage(0x88, false);
    EXPECT_EQ(p->GetMessageW(0x80), L"");
    EXPECT_EQ(p->GetMessageType() & 0xF0u, 0u);
    p->SetMessage(0x80, L"again", L"");
    // 0x03 is 0x01 and 0x02 together, so one call empties both slots and leaves the error alone.
    p->DeleteMessage(0x03, false);
    EXPECT_EQ(p->GetMessageW(0x01), L"");
    EXPECT_EQ(p->GetMessageW(0x02), L"");
    EXPECT_EQ(p->GetMessageW(0x80), L"again") << "slot 3 untouched by 0x01 and 0x02";
    p.reset();
    EXPECT_EQ(copy, L"t3");

    auto q = product(L"PREREQ");
    EXPECT_EQ(q->GetMessageW(0x80), L"") << "a text without the mask bit is not shown";
    // The text is put in directly, without SetMessage, so the type has no 0x80 bit. GetMessageW
    // goes by that bit and not by whether a text is there.
    q->m_errorText = L"stored";
    EXPECT_EQ(q->GetMessageW(0x80), L"");
}

TEST_F(CProductTest, ExternalAndFixedCosts)
{
    auto p = product(L"PREREQ");
    p->AddExternalCost(L"/opt/a", 100);
    // Costs on the same path add up, 100 + 50 = 150. Paths are compared with case, so /OPT/A is an
    // entry of its own. With the fixed cost the total is 150 + 7 + 1000 = 1157.
    p->AddExternalCost(L"/opt/a", 50);
    p->AddExternalCost(L"/OPT/A", 7);
    p->m_fixedDiskCost = 1000;
    const auto& cost = p->GetDiskCost();
    EXPECT_EQ(cost.at(L"/opt/a"), 150);
    EXPECT_EQ(cost.at(L"/OPT/A"), 7);
    EXPECT_EQ(p->GetDiskCostInBytes(), 1157u);
    // A disk-cost function that answers false leaves out the external costs.
    p->m_diskCostCallback = [](void*) { return false; };
    EXPECT_EQ(p->GetDiskCostInBytes(), 1000u);
    // The function is taken away again before clearing, so the 1000 below is due to
    // ClearExternalCost and not to the answer false.
    p->m_diskCostCallback = nullptr;
    p->ClearExternalCost();
    EXPECT_EQ(p->GetDiskCostInBytes(), 1000u);
    // A web download not fetched yet counts on the web-install folder's drive.
    m_manager.web = true;
    m_manager.webFolder = L"d:\\downloads";
    p->m_downloadUncompSize = 500;
    // The cost is booked under the drive in upper case: d:\downloads counts on D:.
    EXPECT_EQ(p->GetDiskCost().at(L"D:"), 500);
    m_manager.web = false;

    m_manager.language = L"fr-fr";
    m_manager.uiLanguage = L"en-gb";
    m_manager.selected = {L"xx-notalanguage"};
    p->m_versionCheckParam = L"%lang%|%setupuilang%|%selectedlang%|%lcid%";
    // Here %lang% is the manager's language, not one of the product's as in GetExePath. A selected
    // language the system does not know is still inserted as text, but its number is 0.
    EXPECT_EQ(p->GetVersionCheckParam(), L"fr-fr|en-gb|xx-notalanguage|0");
    p->m_versionCheckParam = L"plain";
    EXPECT_EQ(p->GetVersionCheckParam(), L"plain");
}

TEST_F(CProductTest, FeaturesAndBonusFeaturesOfTheInitialisedPackage)
{
    MessageSink sink;
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
    ASSERT_TRUE(main->InitializeMsi()) << QString::fromStdWString(sink.lastText()).toStdString();
    ASSERT_NE(main->GetFeatureManager(), nullptr);
    EXPECT_NE(main->GetFeatureManager()->FindFeature(L"Core"), nullptr);
    EXPECT_NE(main->GetFeatureManager()->FindFeature(L"Tools"), nullptr);
    // NoSuchFeature is not in the package and is skipped without failing the initialization.
    ASSERT_EQ(main->GetBonusFeature().size(), 1u) << "EXTRA_FEATURES=Tools;NoSuchFeature";
    EXPECT_EQ(main->GetBonusFeature()[0]->GetName(), L"Tools");
    EXPECT_NE(main->GetDirectoryManager(), nullptr);
    EXPECT_TRUE(main->m_msiInitialized);
    // Clearing the flag shows what the second call does: were the work done again, the flag would
    // be set. It stays false, so the call returned early.
    main->m_msiInitialized = false;
    EXPECT_TRUE(main->InitializeMsi()) << "the managers exist: at once";
    EXPECT_FALSE(main->m_msiInitialized);

    std::vector<ShortcutStrings> shortcuts;
    ASSERT_TRUE(main->GetCustomShortcuts(shortcuts));
    ASSERT_EQ(shortcuts.size(), 2u);
    EXPECT_EQ(shortcuts[0].shortcut, L"HelpShortcut");
    EXPECT_EQ(shortcuts[0].name, L"Fixture Help");
    EXPECT_EQ(shortcuts[0].arguments, L"/help");
    EXPECT_EQ(shortcuts[1].shortcut, L"MainShortcut");

    // In removal mode a product not installed gets no session.
    m_manager.mode = 3;
    auto removed = product(L"PREREQ");
    // The failure is also recorded in the product: both state and action become CANT_INSTALL, so
    // later steps can see it without calling again.
    EXPECT_FALSE(removed->InitializeMsi());
    EXPECT_EQ(removed->m_installState, Setup::INSTALLSTATE_CANT_INSTALL);
    EXPECT_EQ(removed->m_installAction, Setup::INSTALLSTATE_CANT_INSTALL);
}

TEST_F(CProductTest, PatchStatesOfAMergedImage)
{
    // A package in a deployment image that records two merged patches.
    const QString image = m_local + QLatin1String("/image");
    QDir().mkpath(image + QLatin1String("/main"));
    const QString copy = image + QLatin1String("/main/main.msi");
    ASSERT_TRUE(QFile::copy(m_setup + QLatin1String("/main/main.msi"), copy));
    QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db), 0u);
    ASSERT_TRUE(SetDatabaseProperty(db, L"MLVN_PATCH_STATE", L"5"));
    // The list is split at colons, and blank or empty pieces are dropped, so this odd value still
    // gives just two patches. Their names are relative to the image folder.
    ASSERT_TRUE(SetDatabaseProperty(db, L"MLVN_MERGED_PATCHES", L"patches/one.msp: ::patches/two.msp"));
    ASSERT_EQ(MsiDatabase::commit(db), 0u);
    MsiRecord::closeHandle(db);
    m_manager.imageFolder = ws(image + QLatin1Char('/'));
    auto p = product(L"PREREQ");
    p->m_isMsi = true;
    p->m_packagePath = ws(copy);
    // This entry shows that the patches recorded in the image replace the product's own list and
    // are not added to it.
    p->m_patches = {L"old.msp"};
    ASSERT_TRUE(p->InitPatchState());
    EXPECT_EQ(p->GetMsiPatchState(), Setup::PATCHSTATE_MERGED);
    EXPECT_EQ(p->m_patches, (std::vector<std::wstring>{ws(image) + L"/patches/one.msp", ws(image) + L"/patches/two.msp"}));
    EXPECT_TRUE(p->IsPatchMerged(ws(image) + L"/patches/one.msp"));
    EXPECT_FALSE(p->IsPatchMerged(L"old.msp"));
    EXPECT_FALSE(p->IsPatchAppended());
    EXPECT_EQ(p->GetPatchState(), Setup::PATCHSTATE_MERGED);
    // A merged patch is part of the image's package, so setting another state is ignored and the
    // product goes on reporting MERGED.
    p->SetPatchState(Setup::PATCHSTATE_NONE);
    EXPECT_EQ(p->GetPatchState(), Setup::PATCHSTATE_MERGED) << "a merged image's state stays";

    // Writing the state back into the image's package.
    auto w = product(L"PREREQ");
    // For writing, the path is relative to the image folder. Each patch is recorded by file name
    // under the package's own folder, so /somewhere/fix1.msp becomes main/fix1.msp, and the new
    // list replaces the one stored before.
    w->m_packagePath = L"main/main.msi";
    w->m_patchState = Setup::PATCHSTATE_MERGED;
    w->m_patches = {L"/somewhere/fix1.msp", L"/else/fix2.msp"};
    ASSERT_TRUE(w->SetMsiPatchState());
    const auto props = exportRows(copy, QStringLiteral("Property"));
    EXPECT_EQ(props.value(QStringLiteral("MLVN_PATCH_STATE")).value(0), QLatin1String("5"));
    EXPECT_EQ(props.value(QStringLiteral("MLVN_MERGED_PATCHES")).value(0), QLatin1String("main/fix1.msp:main/fix2.msp"));
    w->m_packagePath = L"none/none.msi";
    EXPECT_FALSE(w->SetMsiPatchState());
}

TEST_F(CProductTest, AChangedLanguageTakesItsTransformAndReopensThePackage)
{
    MessageSink sink;
    auto main = product(L"MAIN");
    ASSERT_TRUE(main->Initialize()) << main->lastInitStep();
    EXPECT_EQ(main->m_currentLanguage, L"de-de");
    EXPECT_EQ(main->m_languageTransform, L"") << "no transform beside the German pack";
    ASSERT_NE(main->GetMsiHandle(), 0u);
    // The same language again changes nothing.
    main->OnLanguageChanged();
    EXPECT_NE(main->GetMsiHandle(), 0u);
    // The transform is looked for beside the language pack under the name of the main package,
    // main.msi giving main.mst. The content is no real transform; that does no harm because the
    // change of language only records the path.
    ASSERT_TRUE(TestEnv::writeFile(m_setup + QLatin1String("/langpacks/en-us/main.mst"), "transform"));
    main->m_languages = {L"en-us"};
    // The open database was built for the old language, so it is closed together with its feature
    // manager. Code that kept the handle or a feature from before this call must fetch them again.
    main->OnLanguageChanged();
    EXPECT_EQ(main->m_currentLanguage, L"en-us");
    EXPECT_EQ(main->m_languageTransform, ws(m_setup) + L"/langpacks/en-us/main.mst");
    EXPECT_EQ(main->GetMsiHandle(), 0u) << "the package is opened again with the new transform";
    EXPECT_EQ(main->GetFeatureManager(), nullptr);
    // The file lies in the fixture folder, where a later load of the English pack would pick it
    // up.
    QFile::remove(m_setup + QLatin1String("/langpacks/en-us/main.mst"));

    // Languages of EXE_LANGS are whole items.
    auto q = product(L"PREREQ");
    m_manager.language = L"en-us";
    // An empty list supports every language, and case is ignored. en-usa and xen-us both contain
    // en-us but are other items, so neither counts.
    for (const auto& [list, supported] : std::vector<std::pair<std::wstring, bool>>{
             {L"", true}, {L"de-de;EN-US", true}, {L"en-usa;de-de", false}, {L"xen-us", false}}) {
        q->m_exeLangs = list;
        EXPECT_EQ(q->IsLanguageSupported(), supported) << QString::fromStdWString(list).toStdString();
    }
    // The list is still "xen-us" from the last round, which does not match; the flag alone makes
    // the language supported.
    q->m_useDefaultLanguage = true;
    EXPECT_TRUE(q->IsLanguageSupported());
}

TEST_F(CProductTest, TheMuiDefaultLanguageIsAnUpperCaseGuidOrNothing)
{
    QDir().mkpath(m_local);
    int n = 0;
    for (const auto& [stored, expected] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L" \t{0a11f0c1-00ee-4000-8000-000000000001}\r\n", L"{0A11F0C1-00EE-4000-8000-000000000001}"},
             {L"not-a-guid", L""}}) {
        const QString copy = m_local + QStringLiteral("/mui%1.msi").arg(n++);
        ASSERT_TRUE(QFile::copy(m_setup + QLatin1String("/prereq/prereq.msi"), copy));
        QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        auto p = product(L"PREREQ");
        // The database is opened straight into the product's own handle. The property is read back
        // through that same handle, so no commit is needed.
        ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, p->m_msiHandle), 0u);
        ASSERT_TRUE(SetDatabaseProperty(p->m_msiHandle, L"MUIDEFAULTLANGUAGE", stored));
        EXPECT_EQ(p->GetMUIDefaultLanguage(), L"") << "not a language-pack product";
        p->m_langPackMode = CProduct::LP_MUI;
        // White space around the stored text is removed and the GUID put in upper case. Text that
        // is not a GUID gives an empty result and is not passed on.
        EXPECT_EQ(p->GetMUIDefaultLanguage(), expected);
        // A language-pack product asks its parent's package.
        CProduct child(&m_manager, p.get());
        child.m_isLangPackProduct = true;
        EXPECT_EQ(child.GetMUIDefaultLanguage(), expected);
    }
}

TEST_F(CProductTest, TheMuiAlertNamesTheMissingPack)
{
    // The message text is checked word for word below, so the resource language is fixed. This
    // setting is global and is reset at the end of the test.
    MsgUtil::setDefaultSetupResPath(L"en-US");
    auto p = product(L"PREREQ");
    p->m_productName = L"Demo";
    EXPECT_FALSE(p->SetMUIInstalledLevelledAlert()) << "not a MUI product";
    p->m_langPackMode = CProduct::LP_MUI;
    p->m_muiLpLink = L"http://127.0.0.1/%selectedlang%/%lang%";
    p->m_language = L"en-us";
    m_manager.selected = {L"fr-fr"};
    ASSERT_TRUE(p->SetMUIInstalledLevelledAlert());
    // 0x90 is 0x80 and 0x10 together; the mask makes sure both bits are set.
    EXPECT_EQ(p->GetMessageType() & 0x90u, 0x90u);
    EXPECT_EQ(p->GetMessageW(0x80), L"The language pack Demo could not be installed.");
    // With no pack for the selected language the alert falls back to the configured link, in which
    // %selectedlang% becomes fr-fr and %lang% the product's en-us.
    EXPECT_EQ(p->m_alertUrl, L"http://127.0.0.1/fr-fr/en-us");
    auto* pack = new CLangPack(&m_manager, p.get(), L"fr-fr", false);
    pack->Initialize(m_reader->reader(), L"");
    // The pack goes to the product as a plain pointer, and nothing in this test deletes it.
    p->m_langPacks.push_back(pack);
    // A kept error is not replaced by a later one of the same type, so the first alert is cleared
    // before the second is raised.
    p->DeleteMessage(0x88, true);
    ASSERT_TRUE(p->SetMUIInstalledLevelledAlert());
    // Now that the product has a pack for the selected language, the alert points to a local
    // folder and not to the link.
    EXPECT_EQ(p->m_alertUrl, L"file://" + ws(m_setup)) << "the folder of the pack's package (none configured)";
    MsgUtil::resetForTests();
}

}  // namespace
