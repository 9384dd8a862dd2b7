/*
 * Sends requests through the test bed's request() into the asset manager and checks the response
 * maps that come back. SetUp() fills a fresh store with assets, entitlements and one client's
 * experiments, and sets up the sessions and installed products that the fakes report. The tests
 * join these by shared identifiers, so changing one seeded value can alter the expected result of
 * several tests. Listing works straight from this setup, while the counters need loadAssets()
 * first.
 */
#include "AssetTestBed.h"

#include "PeerIdentity.h"

#include <gtest/gtest.h>

namespace {

class AssetRequestTest : public ::testing::Test, public AssetTestBed {
protected:
    void SetUp() override {
        // The key is the form that zelKeys() gives for "L&1&X&B", the identifier carried by U1 and
        // R1.
        putProdInfo("L&1&X");
        // P1 is tied to the installed product by "{IZ}", and to entitlements E1 and E4 by line L
        // and version 1.
        put({{"id", "P1"}, {"type", 1}, {"unitType", "prd"}, {"state", 0}, {"prodLineCode", "L"}, {"prodVersion", "1"},
             {"zels", QStringList{"{IZ}"}}});
        put({{"id", "P2"}, {"type", 1}, {"unitType", "prd"}, {"state", 14}, {"prodLineCode", "M"}, {"prodVersion", "2"}});
        put({{"id", "U1"}, {"type", 7}, {"unitType", "update"}, {"state", 0}, {"zels", QStringList{"L&1&X&B"}}});
        // R1 has state 0 like U1 but is retired: it is listed, yet left out of the unvisited
        // count.
        put({{"id", "R1"}, {"type", 7}, {"unitType", "update"}, {"state", 0}, {"publishState", "Retired"},
             {"zels", QStringList{"L&1&X&B"}}});
        // The zel2 "SZ" is what the anonymous entitlement below names, so this service shows it to
        // every user tested.
        put({{"id", "S1"}, {"type", 20}, {"unitType", "service"}, {"serviceType", 2}, {"state", 7}, {"zel2", "SZ"}});
        put({{"id", "UP"}, {"type", 1}, {"unitType", "prd"}, {"state", 0}, {"releaseType", "Upgrade Release"},
             {"displayAs", "update"}, {"prodLineCode", "N"}, {"prodVersion", "3"}});
        // The key is the request's _APPID and _USERID joined by a colon. A user without an entry
        // here, such as u3, gets an empty vendor user id.
        sessions.users.insert("app:u1", "alice");
        sessions.users.insert("app:u2", "bob");
        // Each fetched for the local account of its vendor user's client.
        for (const QVariantMap& e : {QVariantMap{{"mvUserId", "alice"}, {"zel", "E1"}, {"prodLine", "L"}, {"prodVer", "1"},
                                                 {"_localUserId", "u1"}},
                                     QVariantMap{{"mvUserId", "ANON"}, {"zel", "SZ"}},
                                     QVariantMap{{"mvUserId", "alice"}, {"zel", "E3"}, {"prodLine", "M"}, {"prodVer", "2"},
                                                 {"isContract", false}, {"_localUserId", "u1"}},
                                     QVariantMap{{"mvUserId", "bob"}, {"zel", "E4"}, {"prodLine", "L"}, {"prodVer", "1"},
                                                 {"_localUserId", "u2"}}})
            ASSERT_TRUE(sds->saveEntitlement(Entitlement(e)));
        // This application has no id, zel2 or zel, so listedIds() reports it as an empty string.
        // That is the "" in the expected lists.
        installed.apps = {QVariantMap{{"prodLineCode", "L"}, {"release", "1"}, {"name", "App L"}}};
        // The key is line and version joined by "&", as FakeInstalled::contains() builds it.
        // Because the entry has a zel2, findProductByZel() compares only "IZ" and ignores its zel.
        installed.products.insert("L&1", {QVariantMap{{"prodLineCode", "L"}, {"release", "1"}, {"prodVersion", "1"}, {"zel2", "IZ"}, {"zel", "L&1&X&B"}}});
        // The selection flag is text in mixed case: "TRUE" and "true" both count as selected,
        // "false" does not.
        const QVariantList experiments{
            QVariantMap{{"id", "X1"}, {"selected", "TRUE"}, {"classifier", "Home"}, {"zel2s", QStringList{"Z1"}}},
            QVariantMap{{"id", "X2"}, {"selected", "false"}},
            QVariantMap{{"id", "X3"}, {"selected", "true"}, {"classifier", "work"}, {"zel2s", QStringList{"Z2"}}}};
        const QVariantMap tags{{"experiments", experiments}};
        // Tags are kept per client, so only u1 has experiments.
        ASSERT_TRUE(sds->saveTags("app:u1", QVariantMap{{"clientId", "app:u1"}, {"tags", tags}}));
    }
    // Returns an empty map when no entry has the id. A null "entitlement" therefore also results
    // when the asset itself is not listed.
    QVariantMap listed(const QVariantMap& response, const QString& id) {
        for (const QVariant& v : response.value("AssetList").toList())
            if (v.toMap().value("id").toString() == id) return v.toMap();
        return {};
    }
    QStringList entitlementZels(const QVariantMap& item) {
        QStringList zels;
        for (const QVariant& e : item.value("entitlement").toList()) zels << e.toMap().value("zel").toString();
        return zels;
    }
};

// Keeps the order of the response, unlike listedIds(), which sorts, so expected ids must be
// written in response order.
QStringList experimentIds(const QVariantMap& response) {
    QStringList ids;
    for (const QVariant& e : response.value("Experiments").toList()) ids << e.toMap().value("id").toString();
    return ids;
}

}  // namespace

// UnitType is compared with the stored value: UP comes back for "prd" and not for "update",
// although the response shows it as an update. A state filter applies to assets but leaves
// installed applications in, so 14 gives P2 and "".
TEST_F(AssetRequestTest, GetAssetsFiltersByUnitTypeAndState) {
    struct Case {
        QVariantMap data;
        QStringList ids;  // sorted; installed applications listed by their zel2 or zel
        // The state the response reports as used: 100 stands for no filter, and the out-of-range
        // 99 is turned into 100 and lists everything.
        int state;
        // Experiments come along only when the request names no UnitType; a State alone does not
        // suppress them.
        bool experiments;
    } cases[] = {
        {{}, {"", "P1", "P2", "R1", "S1", "U1", "UP"}, 100, true},
        {{{"UnitType", QStringList{"app"}}}, {""}, 100, false},
        {{{"UnitType", QStringList{"prd"}}}, {"P1", "P2", "UP"}, 100, false},
        {{{"UnitType", QStringList{"update", "service"}}}, {"R1", "S1", "U1"}, 100, false},
        {{{"State", 14}}, {"", "P2"}, 14, true},
        {{{"State", 99}}, {"", "P1", "P2", "R1", "S1", "U1", "UP"}, 100, true},
        {{{"State", 7}, {"UnitType", QStringList{"service"}}}, {"S1"}, 7, false},
    };
    for (Case& c : cases) {
        // The other tests write "getassets", so the action name has to match in any case.
        c.data.insert("Action", "GetAssets");
        const QVariantMap r = request("ASSETREQUEST", c.data);
        EXPECT_EQ(r.value("Status"), "SUCCESS");
        EXPECT_EQ(listedIds(r), c.ids) << c.data.value("State").toInt();
        EXPECT_EQ(r.value("State").toInt(), c.state);
        EXPECT_EQ(r.contains("Experiments"), c.experiments);
    }
}

// An entitlement reaches an asset when its prodLine and prodVer equal the asset's prodLineCode and
// prodVersion. E1 thus fits P1 and the installed "App L" for alice, and E4 fits P1 for bob. E3
// fits P2 but is withheld because isContract is false.
TEST_F(AssetRequestTest, EachClientSeesItsOwnAndAnonymousContractEntitlements) {
    const QVariantMap alice = request("ASSETREQUEST", {{"Action", "getassets"}}, "u1");
    EXPECT_EQ(entitlementZels(listed(alice, "P1")), QStringList{"E1"});
    EXPECT_TRUE(listed(alice, "P2").value("entitlement").isNull());  // not a contract
    // The application has no id for listed() to search by, so it is picked out by name.
    QVariantMap app;
    for (const QVariant& v : alice.value("AssetList").toList())
        if (v.toMap().value("name") == "App L") app = v.toMap();
    EXPECT_EQ(entitlementZels(app), QStringList{"E1"});

    const QVariantMap bob = request("ASSETREQUEST", {{"Action", "getassets"}}, "u2");
    EXPECT_EQ(entitlementZels(listed(bob, "P1")), QStringList{"E4"});
    const QVariantMap nobody = request("ASSETREQUEST", {{"Action", "getassets"}}, "u3");
    EXPECT_TRUE(listed(nobody, "P1").value("entitlement").isNull());
}

// A client of nobody that claims alice's vendor user id (signed in as her)
// sees none of the entitlements fetched for alice's local account; an
// entitlement stored without its local account is shown to no one.
TEST_F(AssetRequestTest, AClaimedVendorUserIdShowsNoOtherAccountsEntitlements) {
    const QString nobody = PeerIdentity::userIdOfUid(65534);
    // The session now yields "alice", the vendor user of E1, but E1 was saved with local account
    // "u1", which differs from this client's id.
    sessions.users.insert("app:" + nobody, "alice");
    const QVariantMap claimed = request("ASSETREQUEST", {{"Action", "getassets"}}, nobody);
    EXPECT_TRUE(listed(claimed, "P1").value("entitlement").isNull());
    // The user named alike in other case is another account too.
    sessions.users.insert("app:U1", "alice");
    EXPECT_TRUE(listed(request("ASSETREQUEST", {{"Action", "getassets"}}, "U1"), "P1").value("entitlement").isNull());
    // Same vendor user and zel as bob's entitlement from SetUp(), now without _localUserId. The
    // save has to replace the earlier record, or u2 would still see E4.
    ASSERT_TRUE(sds->saveEntitlement(Entitlement(QVariantMap{{"mvUserId", "bob"}, {"zel", "E4"}, {"prodLine", "L"},
                                                             {"prodVer", "1"}})));
    EXPECT_TRUE(listed(request("ASSETREQUEST", {{"Action", "getassets"}}, "u2"), "P1").value("entitlement").isNull());
}

// The ANON entitlement has no local account either, yet it is shown to all three, even to u3, who
// has no session entry. The rule about local accounts applies to named vendor users only.
TEST_F(AssetRequestTest, AnonymousEntitlementsReachServicesOfEveryClient) {
    for (const char* user : {"u1", "u2", "u3"}) {
        const QVariantMap r = request("ASSETREQUEST", {{"Action", "getassets"}, {"UnitType", QStringList{"service"}}}, user);
        EXPECT_EQ(entitlementZels(listed(r, "S1")), QStringList{"SZ"}) << user;
    }
}

TEST_F(AssetRequestTest, UpgradeReleasesAreListedAsUpdatesWithoutChangingTheStore) {
    const QVariantMap r = request("ASSETREQUEST", {{"Action", "getassets"}});
    EXPECT_EQ(listed(r, "UP").value("type").toInt(), 21);
    EXPECT_EQ(listed(r, "UP").value("unitType").toString(), "update");
    // Reads the store again under the old type 1. Had listing moved the asset to type 21, this
    // lookup would find nothing and the unit type would be empty.
    EXPECT_EQ(stored(1, "UP").value("unitType").toString(), "prd");
}

TEST_F(AssetRequestTest, CountersMarksAndIgnores) {
    EXPECT_EQ(request("ASSETREQUEST", {{"Action", "hasunvisitedassets"}}).value("Count").toInt(), 0);  // nothing loaded
    ASSERT_TRUE(manager->loadAssets());
    // This action answers yes or no as 1 or 0; the next one gives the real number. P2 and S1 are
    // not counted because their states are 14 and 7, and R1 because it is retired.
    EXPECT_EQ(request("ASSETREQUEST", {{"Action", "hasunvisitedassets"}}).value("Count").toInt(), 1);
    EXPECT_EQ(request("ASSETREQUEST", {{"Action", "getunvisitedassetcount"}}).value("Count").toInt(), 3);  // P1 U1 UP
    // Marking moves only a new asset on: P1 goes from 0 to 1, S1 keeps 7, and the unknown id is
    // skipped without stopping the rest.
    request("ASSETREQUEST", {{"Action", "markassetasvisited"}, {"IDList", QStringList{"P1", "S1", "missing"}}});
    EXPECT_EQ(manager->findAsset("P1")->state(), 1);
    EXPECT_EQ(manager->findAsset("S1")->state(), 7);
    request("ASSETREQUEST", {{"Action", "ignore"}, {"IDList", QStringList{"P2"}}});
    EXPECT_EQ(stored(1, "P2").state(), -2);
    // Only real changes are broadcast, so S1 and "missing" leave no entry.
    EXPECT_EQ(stateChanges(), (QList<QPair<QString, int>>{{"P1", 1}, {"P2", -2}}));
    // Three less the visited P1 leaves U1 and UP; ignoring P2 changes nothing here, as its state
    // 14 was not counted before.
    EXPECT_EQ(request("ASSETREQUEST", {{"Action", "getunvisitedassetcount"}}).value("Count").toInt(), 2);
}

TEST_F(AssetRequestTest, AssetsOfAnInstalledProduct) {
    // The lower-case id has to find both the installed zel2 "IZ" and P1's "{IZ}".
    const QVariantMap r = request("ASSETREQUEST", {{"Action", "getassetsbyprod"}, {"ID", "iz"}});
    EXPECT_EQ(r.value("Status"), "SUCCESS");
    // The installed entry first, then the assets naming it (braces removed).
    const QVariantList list = r.value("AssetList").toList();
    // Stops the test on a wrong size, since at(1) below must not be reached with a shorter list.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toMap().value("zel2").toString(), "IZ");
    EXPECT_EQ(list.at(1).toMap().value("id").toString(), "P1");
    const QVariantMap missing = request("ASSETREQUEST", {{"Action", "getassetsbyprod"}, {"ID", "nothing"}});
    EXPECT_EQ(missing.value("ErrorCode").toInt(), 1);
    EXPECT_EQ(request("ASSETREQUEST", {{"Action", "getassetsbyprod"}}).value("Status"), "ERROR");
}

// Filters narrow the selected experiments and never bring back an unselected one: asking for X3
// and X2 gives X3 alone. The classifier ignores case, and one common zel2 is enough. An empty
// ZEL2s list matches nothing, while leaving it out means no filter.
TEST_F(AssetRequestTest, ExperimentsAreFilteredBySelectionIdClassifierAndZel2) {
    struct Case {
        QVariantMap data;
        QStringList ids;
    } cases[] = {{{}, {"X1", "X3"}},
                 {{{"IDList", QStringList{"X3", "X2"}}}, {"X3"}},
                 {{{"Classifier", "HOME"}}, {"X1"}},
                 {{{"ZEL2s", QStringList{"Z2", "Z9"}}}, {"X3"}},
                 {{{"ZEL2s", QStringList{}}}, {}}};
    for (Case& c : cases) {
        c.data.insert("Action", "getexperiments");
        EXPECT_EQ(experimentIds(request("EXPERIMENTREQUEST", c.data)), c.ids);
    }
    EXPECT_TRUE(experimentIds(request("EXPERIMENTREQUEST", {{"Action", "getexperiments"}}, "u2")).isEmpty());
}

// Code 1 is for an action the named request does not know, even one valid elsewhere, such as
// "getassets" under EXPERIMENTREQUEST. Code 3 is for an unknown request name. The two known
// actions succeed even without any ids or asset in their data.
TEST_F(AssetRequestTest, UnknownActionsAndRequestsAreErrors) {
    struct Case {
        const char* request;
        const char* action;
        const char* status;
        int code;
    } cases[] = {{"ASSETREQUEST", "getassetsbyids", "SUCCESS", 0}, {"ASSETREQUEST", "UpdateAsset", "SUCCESS", 0},
                 {"ASSETREQUEST", "fly", "ERROR", 1},              {"EXPERIMENTREQUEST", "getassets", "ERROR", 1},
                 {"OTHER", "getassets", "ERROR", 3}};
    for (const Case& c : cases) {
        const QVariantMap r = request(c.request, {{"Action", c.action}});
        EXPECT_EQ(r.value("Status").toString(), c.status) << c.request << c.action;
        EXPECT_EQ(r.value("ErrorCode").toInt(), c.code);
        // The request's data is echoed in the response on success and on error alike.
        EXPECT_EQ(r.value("_DATA").toMap().value("Action").toString(), c.action);
        if (c.code) {
            EXPECT_EQ(r.value("ID"), "-2");
            EXPECT_EQ(r.value("ErrorString").toString(),
                      c.code == 1 ? "Asset Manager has an internal error." : "Unknown request.");
        }
    }
}
