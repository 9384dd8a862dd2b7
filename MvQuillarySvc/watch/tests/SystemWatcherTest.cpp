#include "InstalledProducts.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "SystemWatcher.h"
#include "WatchFixtures.h"
#include "encoding/Utf16Codec.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using WatchFixtures::Product;

namespace {

// Records every signal of a watcher.
struct Signals {
    explicit Signals(SystemWatcher& w) {
        QObject::connect(&w, &SystemWatcher::newZel, &receiver, [this](const ZELList& l) { newZel.append(l); });
        QObject::connect(&w, &SystemWatcher::zelRemoved, &receiver, [this](const QStringList& l) { removed.append(l); });
        QObject::connect(&w, &SystemWatcher::zelChanged, &receiver, [this](const ZELList& l) {
            ++changedCount;
            changed.append(l);
        });
        QObject::connect(&w, &SystemWatcher::assetChanged, &receiver, [this] { ++assetChanged; });
        QObject::connect(&w, &SystemWatcher::assetInstalled, &receiver, [this](const QString& id) { installed.append(id); });
    }
    QObject receiver;
    QList<ZELList> newZel;
    QList<QStringList> removed;
    QList<ZELList> changed;
    int changedCount = 0;
    int assetChanged = 0;
    QStringList installed;
};

QString packages(const QStringList& zels) {
    QString xml = "<r>";
    for (const QString& z : zels) {
        const QStringList p = z.split('&');
        xml += QString("<zelvalue><a id='%1'><b id='%2'><c id='%3'><d id='%4'/></c></b></a></zelvalue>").arg(p[0], p[1], p[2], p[3]);
    }
    return xml + "</r>";
}

class SystemWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.open();
        manager = std::make_unique<SdsManager>(store.handler.get());
        watcher = std::make_unique<SystemWatcher>(store.handler.get(), manager.get(), &products);
        spy = std::make_unique<Signals>(*watcher);
    }
    void putAsset(const QString& key, const QVariantMap& asset) {
        ASSERT_TRUE(store.handler->put(store.handler->makeKey("_Asset", key), SdsTestStore::json(asset)));
    }
    QVariantMap asset(const QString& key) { return SdsTestStore::parse(store.stored("_Asset", key)).toMap(); }
    QVariantMap prodInfo(const QString& key) { return SdsTestStore::parse(store.stored("_ProdInfo", key)).toMap(); }
    void harvest() {
        products.initialize();
        watcher->harvestZEL();
    }

    SdsTestStore store;
    std::unique_ptr<SdsManager> manager;
    InstalledProducts products;
    std::unique_ptr<SystemWatcher> watcher;
    std::unique_ptr<Signals> spy;
};

}  // namespace

TEST_F(SystemWatcherTest, HarvestKeepsOneRecordPerProduct) {
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5, "App One"}, {"{UPD}", "L1", "2015", "B2", 7}});
    WatchFixtures::writePackages(packages({"P1&2015&X&B1"}));
    harvest();
    const QVariantMap app = prodInfo("APP");
    EXPECT_EQ(app.value("_ZELValue").toString(), "APP");
    EXPECT_EQ(app.value("_ProductName").toString(), "App One");
    EXPECT_EQ(app.value("_DisplayName").toString(), "App One");
    EXPECT_EQ(app.value("_ProductCode").toString(), "PC-{APP}");
    EXPECT_EQ(app.value("_InstallDir").toString(), "/opt/L1");
    EXPECT_TRUE(store.stored("_ProdInfo", "UPD").isEmpty());  // unit type 7 is never stored
    EXPECT_EQ(prodInfo("P1&2015&X").value("_ZELValue").toString(), "P1&2015&X&B1");
    ASSERT_EQ(spy->newZel.size(), 1);
    ASSERT_EQ(spy->newZel[0].size(), 1);
    EXPECT_EQ(spy->newZel[0][0].identifier, "{APP}");
    EXPECT_EQ(spy->changedCount, 0);

    // No asset refers to the application yet: it is new on every harvest.
    harvest();
    EXPECT_EQ(spy->newZel.size(), 2);
    // Once an asset refers to it, it is not.
    putAsset("11&app", {{"id", "app"}, {"zel2", "{APP}"}, {"state", "14"}});
    harvest();
    EXPECT_EQ(spy->newZel.size(), 2);
}

TEST_F(SystemWatcherTest, APackageWhoseBuildRisesInstallsItsUpdateAsset) {
    WatchFixtures::writePackages(packages({"L1&2015&X&1"}));
    harvest();
    putAsset("3&up", {{"id", "up"}, {"zels", QStringList{"L1&2015&X&1"}}, {"newzel", "L1&2015&X&2"}, {"state", "0"}});
    putAsset("3&gone", {{"id", "gone"}, {"zels", QStringList{"L1&2015&X&1"}}, {"state", "0"}});
    putAsset("3&done", {{"id", "done"}, {"zels", QStringList{"L1&2015&X&1"}}, {"newzel", "L1&2015&X&2"}, {"state", "14"}});
    putAsset("3&later", {{"id", "later"}, {"zels", QStringList{"L1&2015&X&1"}}, {"newzel", "L1&2015&X&3"}, {"state", "0"}});
    WatchFixtures::writePackages(packages({"L1&2015&X&2"}));
    harvest();
    EXPECT_EQ(prodInfo("L1&2015&X").value("_ZELValue").toString(), "L1&2015&X&2");
    ASSERT_EQ(spy->changed.size(), 1);
    ASSERT_EQ(spy->changed[0].size(), 1);
    EXPECT_EQ(spy->changed[0][0].identifier, "L1&2015&X&2");
    EXPECT_EQ(asset("3&up").value("state").toString(), "14");
    EXPECT_EQ(spy->installed, QStringList{"up"});
    EXPECT_TRUE(store.stored("_Asset", "3&gone").isEmpty());
    EXPECT_EQ(asset("3&later").value("state").toString(), "0");
}

TEST_F(SystemWatcherTest, APackageWhoseBuildFallsMarksNewerAssets) {
    WatchFixtures::writePackages(packages({"L1&2015&X&3"}));
    harvest();
    putAsset("3&u3", {{"id", "u3"}, {"zels", QStringList{"L1&2015&X&2"}}, {"newzel", "L1&2015&X&3"}, {"state", "14"}});
    putAsset("3&u2", {{"id", "u2"}, {"zels", QStringList{"L1&2015&X&1"}}, {"newzel", "L1&2015&X&2"}, {"state", "14"}});
    WatchFixtures::writePackages(packages({"L1&2015&X&2"}));
    harvest();
    EXPECT_EQ(asset("3&u3").value("state").toString(), "8");
    EXPECT_EQ(asset("3&u2").value("state").toString(), "14");
}

TEST_F(SystemWatcherTest, AVanishedProductLosesItsRecord) {
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5}, {"{OLD}", "L2", "1", "B1", 5}});
    harvest();
    putAsset("11&old", {{"id", "old"}, {"zel2", "{OLD}"}, {"zels", QStringList{"{OLD}"}}, {"state", "14"}});
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5}});
    harvest();
    EXPECT_TRUE(store.stored("_ProdInfo", "OLD").isEmpty());
    ASSERT_EQ(spy->removed.size(), 1);
    EXPECT_TRUE(spy->removed[0].contains("OLD"));
    EXPECT_EQ(spy->changedCount, 1);
    EXPECT_TRUE(spy->changed[0].isEmpty());
    // Not entitled, and its product still had a record when the change was
    // handled: marked, not lost.
    EXPECT_EQ(asset("11&old").value("state").toString(), "8");
}

TEST_F(SystemWatcherTest, AnEntitledProductStillInstalledKeepsItsAsset) {
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5}, {"{PRD}", "L1", "2015", "B2", 3}});
    harvest();
    const QVariantMap entitled{{"id", "prd"}, {"zel2", "{PRD}"}, {"unitType", "PRD"}, {"prodLineCode", "L1"},
                               {"prodVersion", "2015"}, {"state", "0"}};
    putAsset("7&prd", entitled);
    WatchFixtures::writeInstalled({{"{APP}", "L1", "2015", "B1", 5}});
    harvest();
    EXPECT_EQ(asset("7&prd").value("state").toString(), "0");
}

TEST_F(SystemWatcherTest, DropFilesCompleteRecordsAndNothingOutsideIsTouched) {
    WatchFixtures::writePackages(packages({"L1&2015&X&1"}));
    harvest();
    const QString box = SystemWatcher::dropFolder();
    ASSERT_TRUE(TestEnv::writeFile(box + "/product.ini",
                                   "[any]\nZELValue=L1&2015&X&1\nVersion=7.1\nSetupTitle=Suite\nDescription=\n"
                                   "[other]\nZELValue=NOPE&1&X&1\nVersion=9\n"));
    const QString outside = TestEnv::root() + "/precious.ini";
    ASSERT_TRUE(TestEnv::writeFile(outside, "[x]\nZELValue=L1&2015&X&1\nVersion=666\n"));
    ASSERT_TRUE(QFile::link(outside, box + "/link.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(box + "/pipe.ini").constData(), 0600), 0);
    ASSERT_TRUE(TestEnv::writeFile(box + "/huge.ini", "[h]\nZELValue=L1&2015&X&1\nVersion=" +
                                                          QByteArray(SystemWatcher::kMaxDropFileBytes, '9') + "\n"));
    ASSERT_TRUE(TestEnv::writeFile(box + "/utf16.ini", Utf16Codec::encodeUtf16LE("[u]\r\nZELValue=L1&2015&X&1\r\nSetupCode=\u00e9\r\n", true)));
    harvest();
    const QVariantMap record = prodInfo("L1&2015&X");
    EXPECT_EQ(record.value("_Version").toString(), "7.1");
    EXPECT_EQ(record.value("_SetupTitle").toString(), "Suite");
    EXPECT_EQ(record.value("_SetupCode").toString(), QString("\u00e9"));
    EXPECT_FALSE(record.contains("_Description"));  // empty values change nothing
    EXPECT_TRUE(store.stored("_ProdInfo", "NOPE&1&X").isEmpty());
    EXPECT_TRUE(QDir(box).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(SystemWatcherTest, ConditionChecksMoveStatesAsATable) {
    ASSERT_TRUE(store.handler->put(store.handler->makeKey("_ProdInfo", "L1&2015&X"),
                                   R"({"_ZELValue":"L1&2015&X&2","_Version":"7.2"})"));
    const QVariant yes = true, no = false, unknown = QVariantMap{{"what", 1}};
    const QVariant newer = QVariantMap{{"member", "_Version"}, {"op", ">="}, {"value", "7.10"}};
    const struct { const char* key; QVariant v; QVariant c; const char* state; const char* expected; bool installed; } cases[] = {
        {"1&a", yes, QVariant(), "0", "14", true},
        {"1&b", yes, QVariant(), "14", "14", false},
        {"1&c", no, no, "14", "-1", false},
        {"1&d", no, yes, "14", "0", false},
        {"1&e", QVariant(), no, "0", "-1", false},
        {"1&f", QVariant(), no, "14", "14", false},
        {"1&g", QVariant(), yes, "-1", "0", false},
        {"1&h", unknown, no, "0", "-1", false},
        {"1&i", QVariant(), newer, "0", "-1", false},  // 7.2 < 7.10
        {"1&j", no, unknown, "0", "0", false},
    };
    for (const auto& c : cases) {
        QVariantMap a{{"id", c.key}, {"zels", QStringList{"L1&2015&X&2"}}, {"state", c.state}};
        if (c.v.isValid()) a.insert("verifications", c.v);
        if (c.c.isValid()) a.insert("conditions", c.c);
        putAsset(c.key, a);
    }
    watcher->checkConditions();
    for (const auto& c : cases) EXPECT_EQ(asset(c.key).value("state").toString(), c.expected) << c.key;
    EXPECT_EQ(spy->installed, QStringList{"1&a"});
    EXPECT_EQ(spy->assetChanged, 1);
    // A second check changes nothing and emits nothing.
    watcher->checkConditions();
    EXPECT_EQ(spy->assetChanged, 1);
    EXPECT_EQ(spy->installed.size(), 1);
}

TEST(SystemWatcherVersions, CompareNumericallyWithTheFirstArgumentsSeparator) {
    const struct { const char* a; const char* b; int r; } cases[] = {
        {"10.1", "9.2", 1}, {"1.0", "1", 0}, {"2-1", "2.1", 1}, {"1,2", "1,10", -1},
        {"7_0_1", "7_0", 1}, {"", "0", 0},  {"B42", "1", -1},   {"1.2.3", "1.2.3.0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemWatcher::compareVersions(c.a, c.b), c.r) << c.a << " " << c.b;
    EXPECT_TRUE(SystemWatcher::isSameProductLine("L1&1", "L1&2&X"));
    EXPECT_FALSE(SystemWatcher::isSameProductLine("L1&1", "l1&1"));
    EXPECT_EQ(SystemWatcher::zelBuild("A&B&C&D"), "D");
    EXPECT_EQ(SystemWatcher::zelBuild("A&B&C"), "");
    EXPECT_EQ(SystemWatcher::zelsOfAsset({{"zel", "X"}}), QStringList{"X"});
    EXPECT_EQ(SystemWatcher::zelsOfAsset({{"zels", QStringList{"A", "B"}}, {"zel", "X"}}), (QStringList{"A", "B"}));
}
