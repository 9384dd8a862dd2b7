/*
 * Checks how installed products and packages are read from the registry library's installed.json,
 * package XML and a setup.ini with its deployment JSON, and how the product table groups them. A
 * test writes its input through WatchFixtures or TestEnv, calls the reader and compares the list
 * it fills. Positions in that list matter: the first of several equal records is kept, and
 * registry products come ahead of packages. The tests that expect empty results rely on no
 * installed.json being left behind by an earlier test.
 */
#include "InstalledProducts.h"
#include "Logging.h"
#include "WatchFixtures.h"
#include "ZelReader.h"

#include <gtest/gtest.h>

using WatchFixtures::Product;

TEST(ZelIdentifiers, NormaliseAndStripTheBuild) {
    // Normalising takes off the outer braces but leaves those inside a part, as in "{2015}". The
    // build is cut only from four parts upwards, and empty parts count: "A&&C&D" has four and
    // loses "D", "A&B&C" has three and stays whole. With five parts just the last one goes.
    const struct { const char* in; const char* normal; const char* withoutBuild; } cases[] = {
        {"{9A2B-11}", "9A2B-11", "{9A2B-11}"},
        {"L1&{2015}&X&B42", "L1&{2015}&X&B42", "L1&{2015}&X"},
        {"A&B&C", "A&B&C", "A&B&C"},
        {"A&&C&D", "A&&C&D", "A&&C"},
        {"A&B&C&D&E", "A&B&C&D&E", "A&B&C&D"},
        {"A&B", "A&B", "A&B"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeZel(c.in), c.normal) << c.in;
        EXPECT_EQ(ZelReader::getZelWithoutBuild(c.in), c.withoutBuild) << c.in;
    }
}

// The identifier's form picks the key: "A&B&C&D" goes under "zel", "{CODE}" under "zel2", and the
// other key is absent rather than empty. thirdPart is set here to show that it is left out of the
// map.
TEST(ZelRecordMap, PackageFormUnderZelRegistryFormUnderZel2) {
    ZelRecord r;
    r.identifier = "A&B&C&D";
    r.thirdPart = "secret";
    r.unitType = 5;
    QVariantMap m = r.toMap();
    EXPECT_TRUE(m.contains("zel"));
    EXPECT_FALSE(m.contains("zel2"));
    EXPECT_FALSE(m.contains("thirdPart"));
    // The type must remain a number; a reader of the map would otherwise get text.
    EXPECT_EQ(m.value("unitType").typeId(), QMetaType::Int);
    r.identifier = "{CODE}";
    m = r.toMap();
    EXPECT_EQ(m.value("zel2").toString(), "{CODE}");
    EXPECT_FALSE(m.contains("zel"));
}

TEST(ZelReaderRegistry, ReadsEveryFieldSkipsFailingIndexesAndDuplicates) {
    WatchFixtures::writeInstalled({{"{P1}", "L1", "2015", "B1", 5, "Prod One", "PKG1"},
                                   {"{BAD}", "L9", "1", "B1"},
                                   {"{P1}", "L1", "2015", "B2"},
                                   {"U&2015&X&B3", "L1", "2015", "B3", 3}},
                                  {}, QJsonArray{1});
    ZELList list;
    ZelReader::getInstalledProducts(list, false);
    // Of the four records, index 1 is set to fail and index 2 repeats {P1}. Reading goes on past
    // both, which leaves {P1} and the type 3 record of index 3.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].identifier, "{P1}");
    EXPECT_EQ(list[0].productName, "Prod One");
    EXPECT_EQ(list[0].ProductCode, "PC-{P1}");
    EXPECT_EQ(list[0].installDir, "/opt/L1");
    EXPECT_EQ(list[0].packageZel, "PKG1");
    EXPECT_EQ(list[0].buildNumber, "B1");  // the first of two records with one identifier
    EXPECT_EQ(list[0].shortcut_name, "Prod One");
    EXPECT_EQ(list[0].thirdPart, "X");
    // Registry records carry source 1, those parsed from package XML carry 0 (see
    // ChainsOfFourIdsBelowZelvalue).
    EXPECT_EQ(list[0].source, 1);
    EXPECT_EQ(list[1].unitType, 3);
}

// Passing true asks for the component's packages as well, so this covers both inputs being absent:
// the lists stay empty.
TEST(ZelReaderRegistry, NoRegistryFileMeansNoProducts) {
    ZELList list;
    ZelReader::getInstalledProducts(list, true);
    EXPECT_TRUE(list.isEmpty());
    QStringList packages;
    ZelReader::getInstalledPackageZels(packages);
    EXPECT_TRUE(packages.isEmpty());
}

TEST(ZelReaderRegistry, PackageIdentifiersStopAtTheEndAndSkipDamagedOnes) {
    // The stand-in answers a non-text entry with an error for that index only.
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json",
                       R"({"products": [], "packages": ["P1", 7, "P3"]})");
    QStringList packages;
    ZelReader::getInstalledPackageZels(packages);
    // P3 shows that a damaged index does not end the walk; the end of the list does.
    EXPECT_EQ(packages, (QStringList{"P1", "P3"}));
}

TEST(ZelReaderRegistry, ALibraryThatNeverEndsItsPackageListCannotHoldTheService) {
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json",
                       R"({"products": [], "endlessPackages": true})");
    QStringList packages;
    ZelReader::getInstalledPackageZels(packages);
    EXPECT_EQ(packages.size(), ZelReader::kMaxPackageIndex);
}

TEST(ZelReaderRegistry, OpensTheLibraryVerboseOnlyAtDebug) {
    const QString calls = KnownFolders::commonAppData() + "/Melverin/zel2/calls.log";
    WatchFixtures::writeInstalled({});
    // TRACE is in the list to show that verbose follows the DEBUG level itself and is not a
    // threshold: DEBUG gives verbose=1, TRACE and INFO give 0.
    for (LOG_LEVEL level : {DEBUG, TRACE, INFO}) {
        Logging::instance().setLoggingLevel(level);
        ZELList list;
        ZelReader::getInstalledProducts(list, false);
    }
    Logging::instance().setLoggingLevel(INFO);
    // The log also proves that an opened library is closed again before the next opening, even
    // when it holds no products.
    EXPECT_EQ(QString::fromUtf8(TestEnv::readFile(calls)),
              "InitInstalled verbose=1\nUnInit\nInitInstalled verbose=0\nUnInit\nInitInstalled verbose=0\nUnInit\n");
}

// Element names below zelvalue do not matter (a/b/c/d or p/r/t/n), nor does its depth in the
// document. Five chains give two records: the third repeats the first, L3 has an empty fourth id
// and L4 has three ids.
TEST(ZelReaderPackages, ChainsOfFourIdsBelowZelvalue) {
    ZELList out;
    ZelReader::parseZelPackages(R"(<root>
        <zelvalue><a id="L1"><b id="2015"><c id="X"><d id="B42"/></c></b></a></zelvalue>
        <group><zelvalue><p id="L2"><r id="1"><t id="Y"><n id="B1"/></t></r></p></zelvalue></group>
        <zelvalue><a id="L1"><b id="2015"><c id="X"><d id="B42"/></c></b></a></zelvalue>
        <zelvalue><a id="L3"><b id="1"><c id="X"><d id=""/></c></b></a></zelvalue>
        <zelvalue><a id="L4"><b id="1"><c id="X"/></b></a></zelvalue>
      </root>)",
                                out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].identifier, "L1&2015&X&B42");
    EXPECT_EQ(out[0].thirdPart, "X");
    EXPECT_EQ(out[0].source, 0);
    EXPECT_EQ(out[1].identifier, "L2&1&Y&B1");
    ZELList none;
    ZelReader::parseZelPackages("<root><zelvalue>", none);
    // Broken XML must neither add a partial record nor hang or crash the parser, even with a long
    // run of opening brackets.
    ZelReader::parseZelPackages(QString(100000, '<'), none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(ZelReaderPackages, ComponentPackagesMergeBehindInstalledProducts) {
    WatchFixtures::writeInstalled({{"{P1}", "l1", "2015", "B1"}});
    WatchFixtures::writePackages(R"(<r>
        <zelvalue><a id="L1"><b id="2015"><c id="X"><d id="B9"/></c></b></a></zelvalue>
        <zelvalue><a id="L1"><b id="2016"><c id="X"><d id="B1"/></c></b></a></zelvalue></r>)");
    ZELList list;
    ZelReader::getInstalledProducts(list, true);
    // The package L1&2015&X&B9 is dropped because {P1} already covers line l1, release 2015: the
    // case of the line code and the differing build do not count. Release 2016 has no installed
    // product and is added behind.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].identifier, "{P1}");
    EXPECT_EQ(list[1].identifier, "L1&2016&X&B1");
}

TEST(ZelReaderPackages, FindsProductsByTheirPackage) {
    WatchFixtures::writeInstalled({{"{P1}", "L1", "1", "B1", 5, "A", "{PKG}"}, {"{P2}", "L2", "1", "B1", 5, "B", "PKG"}});
    ZELList found;
    ZelReader::findInstalledProducts("PKG", found);
    ASSERT_EQ(found.size(), 2);  // "{PKG}" normalises to "PKG"
    ZELList none;
    ZelReader::findInstalledProducts("{PKG}", none);  // the given text is not normalised
    EXPECT_TRUE(none.isEmpty());
}

TEST(ZelReaderDeployment, SetupIniSectionsAndRegistryDeploymentData) {
    const QString folder = TestEnv::root() + "/image";
    const QString ini = folder + "/setup.ini";
    // Of the sections, only E adds a record. A matches line and release of {R1}, B also has a
    // ZEL2_x64 entry, C has three parts instead of four, D is an uninstall, and the empty item
    // between D and E is passed over.
    TestEnv::writeFile(ini, "[SETUP]\nEXE_SEQUENCE=A;B;C;D;;E\n"
                            "[A]\nACTION=install\nZEL=L1&2015&X&B1\n"
                            "[B]\nACTION=INSTALL\nZEL2_x64=CODE\nZEL=L2&1&X&B1\n"
                            "[C]\nACTION=INSTALL\nZEL=L3&1&X\n"
                            "[D]\nACTION=UNINSTALL\nZEL=L4&1&X&B1\n"
                            "[E]\nACTION=INSTALL\nZEL=L5&1&X&B1\n");
    TestEnv::writeFile(folder + "/zel2-deployment.json",
                       R"({"products": [{"identifier": "{R1}", "prodLineCode": "L1", "release": "2015", "installDir": "/x"},
                                        {"identifier": "{R2}", "prodLineCode": "L7", "release": "1"}]})");
    ZELList list;
    ZelReader::getDeploymentProducts(ini, list);
    QStringList ids;
    ZelReader::getZelValues(list, ids);
    // Registry deployment data come first, which is why {R1} stands for L1&2015 and the ini's own
    // entry does not.
    EXPECT_EQ(ids, (QStringList{"{R1}", "{R2}", "L5&1&X&B1"}));
    EXPECT_TRUE(list[0].installDir.isEmpty());  // deployment data carry no folder
}

TEST(InstalledProductsTable, GroupsApplicationsAndDropsLinesWithoutOne) {
    // Two groups survive. L2&2016 holds just an update and L3&1 a product of type 7, so both go;
    // L4&1 stays although its type is 3, because that identifier is treated as an application.
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5},
                                   {"U1&2015&X&B2", "L1", "2015", "B2", 3},
                                   {"U2&2015&X&B3", "L1", "2015", "B3", 3},
                                   {"U3&2016&X&B1", "L2", "2016", "B1", 3},
                                   {"{HIDDEN}", "L3", "1", "B1", 7},
                                   {"x-4326d0f4-4867-48a5-a3db-adde347bc7b1", "L4", "1", "B1", 3}});
    InstalledProducts table;
    ASSERT_TRUE(table.initialize());
    const QVariantMap products = table.products();
    EXPECT_EQ(products.keys(), (QStringList{"L1&2015", "L4&1"}));
    const QVariantList l1 = products.value("L1&2015").toList();
    // The application leads its group and the two updates follow it.
    ASSERT_EQ(l1.size(), 3);
    const QVariantMap app = l1[0].toMap();
    EXPECT_EQ(app.value("type").toInt(), 11);
    EXPECT_EQ(app.value("unitType").toString(), "Application");
    EXPECT_EQ(app.value("state").toInt(), 14);
    EXPECT_EQ(app.value("id").toString(), "APP");
    EXPECT_EQ(app.value("prodVersion").toString(), "2015");
    EXPECT_EQ(app.value("prodBuild").toString(), "B1");
    // An update keeps its type as a number, although the fixture names type 3, while the
    // application above shows its type's name.
    EXPECT_EQ(l1[1].toMap().value("unitType").toInt(), 3);
    const QVariantList apps = table.applications().value("applications").toList();
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[1].toMap().value("type").toInt(), 11);

    QVariantMap found;
    // Lookups by identifier ignore case, so "{app}" finds "{APP}"; contains compares case, so "l1"
    // misses "L1".
    EXPECT_TRUE(table.findProductByZel("{app}", found));
    EXPECT_FALSE(table.findProductByZel("APP", found));  // the raw identifier, braces and all
    EXPECT_TRUE(table.getApplication("app", found));     // the normalised id
    EXPECT_TRUE(table.contains("L1", "2015"));
    EXPECT_FALSE(table.contains("l1", "2015"));
    EXPECT_FALSE(table.contains("L3", "1"));
    QVariantList list;
    EXPECT_TRUE(table.getProductList("L4&1", list));
    EXPECT_FALSE(table.getProductList("L2&2016", list));
}

TEST(InstalledProductsTable, EmptyRegistryGivesEmptyTables) {
    InstalledProducts table;
    // The result is deliberately not asserted, so this test does not settle what initialize
    // returns for an empty registry.
    table.initialize();
    EXPECT_TRUE(table.products().isEmpty());
    EXPECT_EQ(table.applications().value("applications").toList().size(), 0);
    QVariantMap out;
    EXPECT_FALSE(table.getProduct("L1&1", out));
}
