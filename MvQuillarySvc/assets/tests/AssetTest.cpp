/*
 * Exercises Asset on its own, without a manager or store: how feed items and service entities are
 * turned into typed assets, and how keys, file details and filters are then read from the
 * properties. Expected values are mostly given in tables, so a new mapping is covered by adding a
 * row. Only the downloaded-file test touches the disk.
 */
#include "Asset.h"

#include "TestEnv.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// An empty type leaves the property out altogether, so a "" in the table below means a missing
// type.
QVariantMap item(const QString& unitType, const QString& type = QString()) {
    QVariantMap map{{"id", "A1"}, {"unitType", unitType}};
    if (!type.isEmpty()) map.insert("type", type);
    return map;
}

// Converts into a new asset, so no earlier state can carry over; the test of repeated conversion
// calls fromAppCastItem() on an existing object instead.
Asset fromItem(const QVariantMap& map) {
    Asset asset;
    asset.fromAppCastItem(map);
    return asset;
}

}  // namespace

// Both texts match in any case, as "FP", "UPDATE" and "HotFix" show. An "update" is told apart by
// its type; when that is missing or unknown, the result is 100, as for an unknown unit type.
TEST(AssetTest, FeedItemTypesFollowUnitTypeAndUpdateType) {
    struct Case {
        const char* unitType;
        const char* type;
        int expected;
    } cases[] = {{"ext", "", 6},           {"FP", "", 6},          {"rtm", "", 1},           {"prd", "", 1},
                 {"ste", "", 0},           {"app", "", 11},        {"update", "ServicePack", 5},
                 {"update", "updaterollup", 9}, {"UPDATE", "HotFix", 7}, {"update", "other", 100},
                 {"update", "", 100},      {"weird", "", 100},     {"", "", 100}};
    for (const Case& c : cases) {
        const Asset asset = fromItem(item(c.unitType, c.type));
        EXPECT_EQ(asset.type(), c.expected) << c.unitType << "/" << c.type;
        // The number must also replace the feed's text in the "type" property, so that both ways
        // of reading the type agree.
        EXPECT_EQ(asset.value("type").toInt(), c.expected);
    }
}

TEST(AssetTest, FeedConversionKeepsStateNewzelAndNormalisedId) {
    Asset asset = fromItem({{"id", "{ABC}"}, {"unitType", "prd"}, {"state", 3}, {"zel", "L&1&X&B"}});
    EXPECT_EQ(asset.id(), "ABC");
    EXPECT_EQ(asset.value("id").toString(), "ABC");
    // The feed's "state" describes publishing, so it moves to publishState and the asset's own
    // state stays 0.
    EXPECT_EQ(asset.value("publishState").toInt(), 3);
    EXPECT_EQ(asset.state(), 0);
    EXPECT_FALSE(asset.data().contains("zel"));
    EXPECT_EQ(asset.value("newzel").toString(), "L&1&X&B");
    EXPECT_EQ(asset.value("visible").toString(), "0");

    // Repeats the conversion on an asset already in use: local state 7 must survive the feed's 3,
    // and newzel now comes from zel2.
    asset.setState(7);
    asset.fromAppCastItem({{"id", "{ABC}"}, {"unitType", "prd"}, {"state", 3}, {"zel2", "Z2"}});
    EXPECT_EQ(asset.state(), 7);
    EXPECT_EQ(asset.value("newzel").toString(), "Z2");

    // Braces are removed only when they enclose the whole id, as in "{ABC}"; here they enclose
    // just the first part.
    EXPECT_EQ(fromItem({{"id", "{P}&1&2"}, {"unitType", "prd"}}).id(), "{P}&1&2");
}

TEST(AssetTest, TypeOnlyFollowsNumbersAndSetDataKeepsIdWithoutOne) {
    Asset asset(QVariantMap{{"id", "X"}, {"type", 1}});
    // The text "11" leaves the type at 1; only the number 11 in the next step changes it.
    asset.setValue("type", QStringLiteral("11"));
    EXPECT_EQ(asset.type(), 1);
    asset.setValue("type", 11);
    EXPECT_EQ(asset.type(), 11);
    // The new data has no id, so the asset keeps "X" and can still be found by it.
    asset.setData({{"state", 2}});
    EXPECT_EQ(asset.id(), "X");
    EXPECT_EQ(asset.state(), 2);
}

// The kind follows from which members are present: a download with verifications gives 4, the same
// with files gives 2, an access address gives 1 and none of them -1.
TEST(AssetTest, ServiceEntitiesGetServiceTypes) {
    struct Case {
        QVariantMap extra;
        int serviceType;
        bool isUpdate;
    } cases[] = {{{{"downloadUrl", "u"}, {"verifications", QVariantList{true}}}, 4, false},
                 {{{"accessUrl", "a"}, {"files", QVariantList{}}}, 1, false},
                 {{{"downloadUrl", "u"}, {"files", QVariantList{}}}, 2, false},
                 {{}, -1, false}};
    for (const Case& c : cases) {
        QVariantMap map{{"id", "S"}, {"unitType", "service"}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) map.insert(it.key(), it.value());
        Asset asset;
        asset.fromServiceEntity(map);
        EXPECT_EQ(asset.type(), 20);
        EXPECT_EQ(asset.value("serviceType").toInt(), c.serviceType);
        // A service entity has no zel2 of its own here, so its id takes that place.
        EXPECT_EQ(asset.value("zel2").toString(), "S");
        EXPECT_EQ(asset.value("visible").toString(), "1");
        // Holds for every row, including the one whose serviceType is -1.
        EXPECT_TRUE(asset.hasServiceType(7));
        EXPECT_EQ(asset.isUpdate(), c.isUpdate);
    }
}

TEST(AssetTest, KeysZelsAndProductKeys) {
    Asset asset(QVariantMap{{"id", "U"}, {"zels", QStringList{"{G1}", "L&1&X&B"}}});
    // Keys lose their enclosing braces and the fourth "&" part: "{G1}" becomes "G1" and "L&1&X&B"
    // becomes "L&1&X".
    EXPECT_EQ(asset.zelKeys(), (QStringList{"G1", "L&1&X"}));
    Asset single(QVariantMap{{"id", "U"}, {"zel", "L&2015&X&B1"}});
    EXPECT_EQ(single.zels(), QStringList{"L&2015&X&B1"});
    EXPECT_EQ(single.productKey(), "L&2015&X");
    Asset withZel2(QVariantMap{{"id", "U"}, {"zel", "{G}"}, {"zel2", "Z"}});
    // The zel wins over zel2 when both are set. Only without either is the key joined from line,
    // version and master id, as below.
    EXPECT_EQ(withZel2.productKey(), "G");
    Asset bare(QVariantMap{{"id", "U"}, {"prodLineCode", "L"}, {"prodVersion", "V"}, {"prodMasterId", "M"}});
    EXPECT_EQ(bare.productKey(), "L&V&M");
}

TEST(AssetTest, FilesConditionsAndClassification) {
    // "files" is present but empty, so the file details have to come from "file". The address is
    // trimmed and the size is read from text.
    Asset asset(QVariantMap{{"id", "U"},
                            {"type", 7},
                            {"files", QVariantList{}},
                            {"file", QVariantList{QVariantMap{{"url", "  http://h/p.exe "}, {"size", "123"}, {"errorCode", 5}}}},
                            {"conditions", QVariantList{true}},
                            {"verifications", QVariantList{}},
                            {"patchMethodType", "cumulative"}});
    EXPECT_EQ(asset.downloadUrl(), "http://h/p.exe");
    EXPECT_EQ(asset.fileSize(), 123);
    EXPECT_EQ(asset.fileErrorCode(), 5);
    EXPECT_EQ(asset.conditions(), "[true]");
    // An empty list gives an empty string, not "[]".
    EXPECT_TRUE(asset.verifications().isEmpty());
    EXPECT_EQ(asset.patchMethod(), 1);
    EXPECT_TRUE(asset.isUpdate());
    // Mistyped members read as missing, never crash.
    Asset odd(QVariantMap{{"id", "U"}, {"files", "not a list"}, {"conditions", "[true]"}, {"zels", 5}});
    EXPECT_TRUE(odd.downloadUrl().isEmpty());
    // An expression that is no list is handed on as it is (the condition
    // library gives its verdict, as it does for the system watcher).
    EXPECT_EQ(odd.conditions(), "\"[true]\"");
    EXPECT_TRUE(odd.zelKeys().isEmpty());
}

TEST(AssetTest, UpgradeReleaseAndStateFilter) {
    Asset asset(QVariantMap{{"id", "U"}, {"type", 1}, {"releaseType", "Upgrade Release"}, {"displayAs", "update"}, {"unitType", "prd"}});
    EXPECT_TRUE(asset.applyUpgradeRelease());
    EXPECT_EQ(asset.type(), 21);
    // The type from before the change is kept, so 21 does not lose the original 1.
    EXPECT_EQ(asset.value("originalType").toInt(), 1);
    EXPECT_EQ(asset.value("unitType").toString(), "update");
    // -2 and 15 are the outermost values kept; -3 and 16 already become 100. The first pair is
    // spelled out because the list takes its element type from it.
    for (auto [in, out] : {std::pair{15, 15}, {16, 100}, {-3, 100}, {-2, -2}, {99, 100}})
        EXPECT_EQ(clampAssetStateFilter(in), out);
}

TEST(AssetTest, DownloadedFileIsCurrentWhenNewerThanTheFeedDate) {
    const QString path = TestEnv::root() + "/pkg.exe";
    TestEnv::writeFile(path, "x");
    Asset asset(QVariantMap{{"id", "U"}, {"downloadedFile", path}, {"lastUpdatedDate", "not a date"}});
    EXPECT_TRUE(asset.isDownloadedFileCurrent());
    // A full day ahead puts the feed date after the file just written, whatever the clock's
    // resolution.
    asset.setValue("lastUpdatedDate", QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate));
    EXPECT_FALSE(asset.isDownloadedFileCurrent());
    asset.setValue("lastUpdatedDate", "2001-01-01T00:00:00Z");
    EXPECT_TRUE(asset.isDownloadedFileCurrent());
    // The old feed date is still set, so the missing file alone makes the answer false.
    asset.setValue("downloadedFile", path + ".missing");
    EXPECT_FALSE(asset.isDownloadedFileCurrent());
}

// Separators, quotes, line breaks and the names "." and ".." are refused, while braces, "&" and
// spaces must stay allowed because real identifiers contain them.
TEST(AssetTest, IdsWithPathOrQuoteCharactersAreNotUsable) {
    for (const char* good : {"A1", "{G-1}", "L&1&X&B", "name with space"}) EXPECT_TRUE(Asset::isValidId(good)) << good;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a\"b", "a\nb", "a'b"})
        EXPECT_FALSE(Asset::isValidId(bad)) << bad;
    // Length is limited too: 513 ordinary letters are refused.
    EXPECT_FALSE(Asset::isValidId(QString(513, 'a')));
}
