/*
 * Runs CProduct::Initialize over a table of small setup INIs and checks its result, the step it
 * ended at and the fields it filled. Each case gets its own folder and INI, a reader bound to that
 * folder and a TestSetupManager that the case may adjust before section P is read. Mode, platform
 * and the web flag of the manager decide which keys count. Fields read before a failing step keep
 * their values, so failed cases can be checked too. The second test skips the INI and sets fields
 * of products built without a reader.
 */
#include "MessageSink.h"
#include "ProductTestSupport.h"

#include "msi/CMsiContext.h"

#include "TestEnv.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One setup INI per case: the product is section P; $MAIN stands for the
// fixture's main package and $DIR for the case's folder.
struct InitCase {
    const char* name;
    // The setup mode given to the manager. Going by the cases: 1 installs, 2 is maintenance, 3
    // removes, 4 deploys and 7 is tools mode.
    int mode;
    // Runs after the loop has filled the manager's common fields, so it can override them.
    std::function<void(TestSetupManager&)> tweak;
    QString ini;
    bool ok;
    int step;  // the step that failed, or 31 after a full run
    // Called even when Initialize is expected to fail, while the product and its sink still exist.
    std::function<void(CProduct&, const MessageSink&)> check;
};

// The loop calls tweak and check without testing them, and calling an empty std::function throws;
// these two stand in where a case has nothing to do.
void noTweak(TestSetupManager&) {}
void noCheck(CProduct&, const MessageSink&) {}

// The failing cases show the order of the work: step 0 for an absent section, 20 for a bad
// transform name, 22 for a package that cannot be opened and 25 for a library that cannot be
// loaded. Moving a step changes both these numbers and what is already filled when a later step
// fails.
TEST(CProductInitTest, EveryInitialisationStepAndItsFailures)
{
    const QString fixture = fixtureFolder();
    ASSERT_FALSE(fixture.isEmpty());
    const QString mainMsi = fixture + QLatin1String("/main/main.msi");
    // Put in front of section P by the web cases, which also set the manager's web flag.
    const QString web = QStringLiteral("[SETUP]\r\nWEB=YES\r\n");
    const std::vector<InitCase> cases = {
        {"a section the setup does not have", 1, noTweak, QStringLiteral("[OTHER]\r\nEXE_PATH=x.exe\r\n"), false, 0, noCheck},
        {"a program whose parameters end with the folder tag", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=setup.exe\r\nEXE_PARAM=/s <INSTALLDIR:C:\\Apps\\X>\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // The value is what stands between "INSTALLDIR:" and the closing bracket. The
             // install-path flag follows from the tag being there; without a CONTENTPATH tag the
             // content flag is false.
             EXPECT_EQ(p.m_installPath, L"C:\\Apps\\X");
             EXPECT_TRUE(p.IsUsingGlobalInstallPath());
             EXPECT_FALSE(p.IsUsingGlobalContentPath());
             EXPECT_FALSE(p.IsMsi());
         }},
        {"a folder tag without its closing bracket", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=setup.exe\r\nEXE_PARAM=/s <INSTALLDIR:C:\\Apps\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // An unclosed tag counts as no tag: the path stays empty and the flag is cleared, but
             // Initialize still succeeds.
             EXPECT_EQ(p.m_installPath, L"");
             EXPECT_FALSE(p.IsUsingGlobalInstallPath());
         }},
        {"a folder tag in the middle stops at its bracket", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=setup.exe\r\nEXE_PARAM=/s <INSTALLDIR:C:\\A> /q >x <CONTENTPATH:D:\\C>\r\n"),
         true, 31,
         [](CProduct& p, const MessageSink&) {
             // Each value ends at the first closing bracket after its tag. The stray ">x" later in
             // the parameters therefore does not stretch the first path beyond "C:\A".
             EXPECT_EQ(p.m_installPath, L"C:\\A");
             EXPECT_EQ(p.m_contentPath, L"D:\\C");
         }},
        {"LPMODE NO_ADD_LP", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nLPMODE=NO_ADD_LP\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // The mode is not zero although there is no language pack, so a test for a nonzero
             // mode cannot replace HasLanguagePack.
             EXPECT_EQ(p.m_langPackMode, 9);
             EXPECT_FALSE(p.HasLanguagePack());
         }},
        {"LPMODE MUI copies the selected languages", 1, [](TestSetupManager& m) { m.selected = {L"fr-fr", L"de-de"}; },
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nLPMODE=mui\r\nMUILPLINK=http://127.0.0.1/%lang%\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // The INI has "mui" in small letters, so the value is matched without regard to case.
             // The link keeps its %lang% after Initialize, whereas the package path in the last
             // case has it replaced.
             EXPECT_EQ(p.m_langPackMode, 128);
             EXPECT_TRUE(p.HasLanguagePack());
             EXPECT_EQ(p.GetLanguages(), (std::vector<std::wstring>{L"fr-fr", L"de-de"}));
             EXPECT_EQ(p.m_muiLpLink, L"http://127.0.0.1/%lang%");
         }},
        {"an unknown LPMODE", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nLPMODE=MLDX\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) { EXPECT_EQ(p.m_langPackMode, 0); }},
        {"the UI sequence names the product in another case", 1, noTweak,
         QStringLiteral("[SETUP]\r\nUI_SEQUENCE=x;p\r\n[P]\r\nEXE_PATH=a.exe\r\nUI_SEQUENCE=PAGE\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // "x;p" is split at the semicolon and p matches section P. The two flags have
             // different sources: the first comes from the list in SETUP, the second from the
             // section's own UI_SEQUENCE.
             EXPECT_TRUE(p.m_inUiSequence);
             EXPECT_TRUE(p.m_hasOwnUi);
         }},
        {"a hidden component has no pages of its own", 1, noTweak,
         QStringLiteral("[SETUP]\r\nUI_SEQUENCE=P\r\n[P]\r\nEXE_PATH=a.exe\r\nUI_SEQUENCE=PAGE\r\nHIDDEN_COMPONENT=yes\r\n"),
         true, 31, [](CProduct& p, const MessageSink&) {
             // The case differs from the one before in HIDDEN_COMPONENT, which overrides the
             // section's own UI_SEQUENCE.
             EXPECT_TRUE(p.m_isHiddenComponent);
             EXPECT_FALSE(p.m_hasOwnUi);
         }},
        {"a damaged package", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=$DIR/bad.msi\r\n"), false, 22,
         [](CProduct&, const MessageSink& sink) {
             // A fatal assertion leaves only this lambda, which protects the reads below; the loop
             // goes on with the next case.
             ASSERT_FALSE(sink.received().empty());
             EXPECT_NE(sink.lastText().find(L"bad.msi"), std::wstring::npos);
             EXPECT_EQ(sink.received().back().message.style, 16u);
         }},
        {"a missing package", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=$DIR/none.msi\r\n"), false, 22,
         [](CProduct&, const MessageSink& sink) { EXPECT_NE(sink.lastText().find(L"none.msi"), std::wstring::npos); }},
        {"a damaged package of the UI sequence", 1, noTweak,
         QStringLiteral("[SETUP]\r\nUI_SEQUENCE=P\r\n[P]\r\nEXE_PATH=$DIR/bad.msi\r\n"), false, 22,
         [](CProduct& p, const MessageSink& sink) {
             // A failed open must report the problem and leave no package handle in the product.
             EXPECT_FALSE(sink.received().empty());
             EXPECT_EQ(p.GetMsiHandle(), 0u);
         }},
        {"a transform with an unbalanced quote", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=$MAIN\r\nTRANSFORMS=ok.mst;bad\"x.mst\r\n"), false, 20, noCheck},
        {"a version check in a library that is not there", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nVC_FUNC=Check\r\nVC_SOURCE_II=nolib.so\r\n"), false, 25, noCheck},
        {"a finalizer in a library that is not there", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nINSTALL_FINALIZE=Fin\r\nINSTALL_FINALIZE_SOURCE_II=nolib.so\r\n"), false,
         25, noCheck},
        {"a disk-cost function without its library", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nDISKCOST_FUNC=Cost\r\n"), true, 31, noCheck},
        {"maintenance takes the product code of the command line", 2,
         [](TestSetupManager& m) { m.commandLineProductCode = L"{0A11F0C1-0009-4000-8000-000000000009}"; },
         QStringLiteral("[P]\r\nEXE_PATH=$MAIN\r\nINSTALL_TYPE=CUSTOM\r\nREMOVE_PRODUCTS=X\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // The command line's code is used although the section names a real package.
             // REMOVE_PRODUCTS is ignored in this mode; the next case shows it being read in mode
             // 3.
             EXPECT_EQ(p.GetProductCode(), L"{0A11F0C1-0009-4000-8000-000000000009}");
             EXPECT_EQ(p.m_installType, 1);
             EXPECT_TRUE(p.m_removeProducts.empty());
             EXPECT_TRUE(p.GetMediaList().empty()) << "no media outside install modes";
         }},
        {"removal reads the products to remove", 3, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nREMOVE_PRODUCTS=X;Y\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) { EXPECT_EQ(p.m_removeProducts, (std::vector<std::wstring>{L"X", L"Y"})); }},
        {"accepted results without IGNORE_ERROR", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // 1641 and 3010 are the Windows Installer results for a restart that was started and
             // one that is still needed, both of which count as success. They stay in the set when
             // IGNORE_ERROR adds to it: "1605;abc" in a later case gives 0, 1605, 1641 and 3010.
             EXPECT_EQ(p.m_acceptedResults, (std::set<int>{1641, 3010}));
             EXPECT_TRUE(p.m_rollbackable);
             EXPECT_TRUE(p.m_allowAddRemove);
             EXPECT_FALSE(p.m_installAlways);
         }},
        {"accepted results and flags", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=A.MSI\r\nIGNORE_ERROR=1605;abc\r\nROLLBACKABLE=no\r\nALLOW_ADD_REMOVE=No\r\n"
                        "INSTALL_ALWAYS=yes\r\nDISKCOST=4096\r\nEULA_STATE=YES\r\nEULA_INDEX=3\r\n"),
         false, 22,
         [](CProduct& p, const MessageSink&) {
             // The case fails at step 22 because A.MSI does not exist, yet these values are set:
             // the flags, sizes and EULA keys are read before the package is opened.
             EXPECT_TRUE(p.IsMsi()) << "the extension in capitals";
             EXPECT_FALSE(p.m_rollbackable);
             EXPECT_FALSE(p.m_allowAddRemove);
             EXPECT_TRUE(p.m_installAlways);
             EXPECT_EQ(p.m_fixedDiskCost, 4096);
             EXPECT_TRUE(p.m_eulaState);
             EXPECT_EQ(p.m_eulaIndex, 3);
         }},
        {"ignored results are read", 1, noTweak, QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nIGNORE_ERROR=1605;abc\r\n"), true,
         31, [](CProduct& p, const MessageSink&) { EXPECT_EQ(p.m_acceptedResults, (std::set<int>{0, 1605, 1641, 3010})); }},
        {"x64 takes the second of two URLs and sizes", 1,
         [](TestSetupManager& m) {
             // Platform 3 is x64, as the replaced %platform% in later cases shows. A list of
             // exactly two entries is taken as a pair, with the second one for x64.
             m.web = true;
             m.platform = 3;
         },
         web + QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nURL=http://127.0.0.1/%platform%/a;http://127.0.0.1/b\r\n"
                              "DOWNLOAD_UNCOMPSIZE=100;200\r\nDOWNLOAD_COMPSIZE=10;20\r\n"),
         true, 31,
         [](CProduct& p, const MessageSink&) {
             // The same position is used for the three lists: second URL, 200 of "100;200" and 20
             // of "10;20".
             EXPECT_EQ(p.GetDownloadUrl(), L"http://127.0.0.1/b");
             EXPECT_EQ(p.GetDownloadUncompSize(), 200);
             EXPECT_EQ(p.GetDownloadCompSize(), 20);
         }},
        {"x64 takes the first of three URLs", 1,
         [](TestSetupManager& m) {
             // Three entries are not a pair, so the first is taken even on x64, and its %platform%
             // becomes x64.
             m.web = true;
             m.platform = 3;
         },
         web + QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nURL=http://127.0.0.1/%platform%/a;http://127.0.0.1/b;http://c\r\n"),
         true, 31, [](CProduct& p, const MessageSink&) { EXPECT_EQ(p.GetDownloadUrl(), L"http://127.0.0.1/x64/a"); }},
        {"malformed download sizes are refused", 1, [](TestSetupManager& m) { m.web = true; },
         web + QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nDOWNLOAD_UNCOMPSIZE=12x\r\nDOWNLOAD_COMPSIZE=10\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // "12x" is not a whole number. The two sizes stand or fall together, so the valid 10
             // is dropped as well, and Initialize still succeeds.
             EXPECT_EQ(p.GetDownloadUncompSize(), 0);
             EXPECT_EQ(p.GetDownloadCompSize(), 0);
         }},
        {"a short compressed-size list is refused", 1,
         [](TestSetupManager& m) {
             // On x64 the second size of a pair is wanted, and the compressed list has no second
             // entry.
             m.web = true;
             m.platform = 3;
         },
         web + QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nDOWNLOAD_UNCOMPSIZE=100;200\r\nDOWNLOAD_COMPSIZE=10\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // The 200 could have been read, but without a matching compressed size both stay 0.
             EXPECT_EQ(p.GetDownloadUncompSize(), 0);
             EXPECT_EQ(p.GetDownloadCompSize(), 0);
         }},
        {"no URLs outside web installs", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nURL=http://127.0.0.1/a\r\nDOWNLOAD_UNCOMPSIZE=1\r\nDOWNLOAD_COMPSIZE=1\r\n"),
         true, 31, [](CProduct& p, const MessageSink&) {
             // The same keys as in the web cases, but the manager's web flag is off, so they are
             // not taken over.
             EXPECT_EQ(p.GetDownloadUrl(), L"");
             EXPECT_EQ(p.GetDownloadUncompSize(), 0);
         }},
        {"a deployment of a product marked incompatible", 4, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nDEPLOYMENT_COMPATIBILITY=no\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) { EXPECT_EQ(p.GetMessageType() & 0x1001u, 0x1001u); }},
        {"shared properties of an install", 1, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nSHAREDPROPERTIES_AVAILABLE=A;B\r\nSHAREDPROPERTIES_REQUIRED=C\r\n"
                        "UI_PROPERTY=U\r\n"),
         true, 31,
         [](CProduct& p, const MessageSink&) {
             // Available names become a plain list. Required names become keys of a map whose
             // values are still empty after Initialize.
             EXPECT_EQ(p.m_sharedPropertiesAvailable, (std::vector<std::wstring>{L"A", L"B"}));
             EXPECT_EQ(p.m_requiredSharedProperties, (std::map<std::wstring, std::wstring>{{L"C", L""}}));
             EXPECT_EQ(p.m_uiProperties, (std::vector<std::wstring>{L"U"}));
         }},
        {"no shared properties in tools mode", 7, noTweak,
         QStringLiteral("[P]\r\nEXE_PATH=a.exe\r\nSHAREDPROPERTIES_AVAILABLE=A\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) { EXPECT_TRUE(p.m_sharedPropertiesAvailable.empty()); }},
        {"package path placeholders", 1,
         [](TestSetupManager& m) {
             // On platform 3 EXE64_PATH is used in place of EXE_PATH, so the x86 path in this INI
             // must not show up in the result.
             m.platform = 3;
             m.language = L"fr-fr";
             m.commandLineProperties[L"P"] = L"FROMCMD=1";
         },
         QStringLiteral("[P]\r\nEXE_PATH=x86\\a.exe\r\nEXE64_PATH=%platform%\\%lang%\\a.exe\r\nEXE_PARAM=/q\r\n"), true, 31,
         [](CProduct& p, const MessageSink&) {
             // "%platform%\%lang%\a.exe" becomes "x64\fr-fr\a.exe". The command line's properties
             // are looked up by the section's name, P, and appended to EXE_PARAM after a space.
             EXPECT_EQ(p.m_packagePath, L"x64\\fr-fr\\a.exe");
             EXPECT_EQ(p.m_exeParams, L"/q FROMCMD=1");
         }},
    };
    int n = 0;
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered folder per case (init0, init1 and so on) keeps one case from finding
        // another's files.
        const QString dir = TestEnv::root() + QStringLiteral("/init%1").arg(n++);
        QDir().mkpath(dir);
        // Plain text of 33 bytes repeated 64 times, 2112 bytes: the file exists and is not empty,
        // so opening it fails on its content.
        TestEnv::writeFile(dir + QLatin1String("/bad.msi"), QByteArray("not a database at all, just text\n").repeated(64));
        QString ini = c.ini;
        // Works on a copy because the table is const. The replacement must come before the write,
        // since the reader sees only the finished file.
        ini.replace(QLatin1String("$MAIN"), mainMsi).replace(QLatin1String("$DIR"), dir);
        ASSERT_TRUE(TestEnv::writeFile(dir + QLatin1String("/setup.ini"), ini.toUtf8()));
        // Declared before the product, like the manager and the sink, so that they outlive it: the
        // product is given pointers to the reader and the manager.
        BoundReader reader(dir);
        ASSERT_TRUE(reader.ok());
        TestSetupManager manager;
        manager.mode = c.mode;
        manager.sourceRoot = manager.setupPath = ws(dir + QLatin1Char('/'));
        manager.localPath = ws(dir + QLatin1String("/local/"));
        c.tweak(manager);
        MessageSink sink;
        CProduct p(L"P", &manager, reader.reader());
        // Not fatal, so a wrong result still gets its step reported and its fields checked.
        EXPECT_EQ(p.Initialize(), c.ok);
        EXPECT_EQ(p.lastInitStep(), c.step);
        c.check(p, sink);
        // The session context is shared by the whole process; without this a package opened by one
        // case would still be current in the next.
        CMsiContext::Instance().DeleteAllMsiContexts();
    }
}

// Covers products that never complete an Initialize: what the constructors leave in the fields,
// and getters whose answers follow from fields set by hand.
TEST(CProductInitTest, DerivedProductsStartWithDefinedValues)
{
    TestSetupManager manager;
    // A null reader is accepted by the constructor; it is Initialize that returns false for it, as
    // checked below.
    CProduct parent(L"PARENT", &manager, nullptr);
    CProduct child(&manager, &parent);
    EXPECT_TRUE(child.IsDerived());
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(child.GetKind(), CProduct::KIND_SECTION);
    EXPECT_EQ(child.m_installState, Setup::INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(child.GetMsiHandle(), 0u);
    EXPECT_FALSE(child.IsUsingGlobalInstallPath());
    EXPECT_FALSE(child.IsUsingGlobalContentPath());
    // A product made from a section name starts with the flag set, a derived one with it cleared.
    EXPECT_TRUE(parent.IsUsingGlobalInstallPath());
    EXPECT_EQ(child.m_osRequirement.platformId, 0u);
    EXPECT_FALSE(child.Initialize()) << "no configuration reader";
    // The kind is worked out from the flag at each call: the same object answered KIND_SECTION a
    // moment ago.
    child.m_isUpdate = true;
    EXPECT_EQ(child.GetKind(), CProduct::KIND_UPDATE);
    wchar_t buffer[8];
    unsigned size = 8;
    EXPECT_FALSE(child.GetInstallPath(buffer, size));
    EXPECT_EQ(child.GetDisplayName(), L"");
    EXPECT_EQ(parent.GetDisplayName(), L"PARENT");
    // Three conditions are tried one after another: the product must be an installer package, no
    // higher version may be installed, and the action must not be INSTALLSTATE_CANT_INSTALL.
    EXPECT_FALSE(parent.IsInitializable()) << "not an installer package";
    parent.m_isMsi = true;
    EXPECT_TRUE(parent.IsInitializable());
    parent.m_installState = Setup::INSTALLSTATE_HIGHER_VERSION_INSTALLED;
    EXPECT_FALSE(parent.IsInitializable());
    // Puts the state back to a harmless value, so the false below can come only from the action.
    parent.m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
    parent.m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    EXPECT_FALSE(parent.IsInitializable());
    // Product a has no product code and is listed by its section name; b is listed by its code.
    CProduct a(L"A", &manager, nullptr), b(L"B", &manager, nullptr);
    b.m_productCode = L"{B}";
    parent.m_prerequisites = {&a, &b};
    parent.m_subComponents = {&b};
    // Four lists, each closed by a semicolon, with a comma after each entry. The prerequisites
    // give "A,{B},;", the two lists in the middle are empty and give ";;", and the sub-components
    // give "{B},;".
    EXPECT_EQ(parent.GetDependencyText(), L"A,{B},;;;{B},;");
    // The package's name now wins over the section name "PARENT", which was the answer while both
    // names were empty.
    parent.m_productName = L"Package Name";
    EXPECT_EQ(parent.GetDisplayName(), L"Package Name") << "no PRODUCT_NAME: the package's name";
}

}  // namespace
