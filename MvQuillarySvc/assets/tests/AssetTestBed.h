#pragma once

// What the asset manager's tests share: a real store in the test's root, an
// IPC manager that records broadcasts, sessions and installed products set
// up by the test, and an asset manager whose run mode, install-tool probe and
// installed package list the test decides.
#include "AssetManager.h"
#include "Entitlement.h"
#include "InstalledProducts.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "ServerTestBed.h"
#include "SessionManager.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>

// A store whose writes can be made to fail, to show that the clients never
// hear of a change the store refused.
class FailingSdsManager : public SdsManager {
public:
    using SdsManager::SdsManager;
    bool setAssetState(const QString& type, const QString& id, const QString& state) override {
        return !failWrites && SdsManager::setAssetState(type, id, state);
    }
    bool replaceAsset(const Asset& asset) override { return !failWrites && SdsManager::replaceAsset(asset); }
    bool moveAsset(const QString& oldType, const Asset& asset) override {
        return !failWrites && SdsManager::moveAsset(oldType, asset);
    }
    bool findAssets(QList<Asset>& assets, const QString& type, const QString& state) override {
        return !failReads && SdsManager::findAssets(assets, type, state);
    }
    bool failWrites = false;
    bool failReads = false;
};

class FakeSessions : public SessionManager {
public:
    FakeSessions() : SessionManager(nullptr, nullptr, nullptr, nullptr) {}
    QString getMvUserId(const QString& clientId) const override { return users.value(clientId); }
    QHash<QString, QString> users;
};

class FakeInstalled : public InstalledProducts {
public:
    QVariantMap applications() const override { return {{"applications", apps}}; }
    bool getProductList(const QString& key, QVariantList& out) const override {
        if (!products.contains(key)) return false;
        out = products.value(key);
        return true;
    }
    bool findProductByZel(const QString& zel, QVariantMap& out) const override {
        for (const QVariantList& list : products)
            for (const QVariant& entry : list) {
                const QVariantMap map = entry.toMap();
                const QString own = map.contains("zel2") ? map.value("zel2").toString() : map.value("zel").toString();
                if (own.compare(zel, Qt::CaseInsensitive) == 0) {
                    out = map;
                    return true;
                }
            }
        return false;
    }
    bool contains(const QString& line, const QString& version) const override {
        return products.contains(line + "&" + version);
    }
    QVariantList apps;
    QHash<QString, QVariantList> products;
};

class TestAssetManager : public AssetManager {
public:
    using AssetManager::AssetManager;
    bool preview = false;
    bool toolDetected = false;
    QStringList packageZels;

protected:
    bool isPreviewMode() const override { return preview; }
    bool isInstallToolDetected() const override { return toolDetected; }
    QStringList installedPackageZels() const override { return packageZels; }
};

class AssetTestBed {
public:
    // A fresh store for each test: the test root lives as long as the process.
    static QString uniqueStoreName() {
        static int count = 0;
        return QStringLiteral("assets-%1.sds").arg(++count);
    }

    AssetTestBed() : store(uniqueStoreName()) {
        store.open();
        sds = std::make_unique<FailingSdsManager>(store.handler.get());
        manager = std::make_unique<TestAssetManager>(nullptr, &ipc, &sessions, sds.get(), nullptr, nullptr, &installed);
    }

    // Stores an asset made from the properties (type and id among them).
    void put(const QVariantMap& properties) { ASSERT_TRUE(sds->replaceAsset(Asset(properties))); }
    void putProdInfo(const QString& zel, const QString& json = QStringLiteral("{\"release\":\"1\"}")) {
        ASSERT_TRUE(sds->create(SdsManager::kProdInfo, zel, json));
    }
    Asset stored(int type, const QString& id) {
        Asset asset;
        sds->findAsset(QString::number(type), id, asset);
        return asset;
    }
    // The "ASSETSTATECHANGED" broadcasts as (id, state).
    QList<QPair<QString, int>> stateChanges() const {
        QList<QPair<QString, int>> out;
        for (const QVariantMap& m : ipc.broadcasts)
            if (m.value("_NOTIFICATION") == "ASSETSTATECHANGED") out.append({m.value("ID").toString(), m.value("State").toInt()});
        return out;
    }
    QStringList notifications() const {
        QStringList out;
        for (const QVariantMap& m : ipc.broadcasts)
            out << m.value("_NOTIFICATION").toString() + (m.value("_NOTIFICATION") == "ASSETREFRESHREQUIRED"
                                                               ? ":" + m.value("Signal").toString()
                                                               : QString());
        return out;
    }
    QVariantMap request(const QString& name, const QVariantMap& data, const QString& user = QStringLiteral("u1")) {
        QVariantMap response;
        manager->process({{"_REQUEST", name}, {"_APPID", "app"}, {"_USERID", user}, {"_DATA", data}}, response);
        return response;
    }
    QStringList listedIds(const QVariantMap& response) const {
        QStringList ids;
        for (const QVariant& v : response.value("AssetList").toList())
            ids << v.toMap().value("id", v.toMap().value("zel2", v.toMap().value("zel"))).toString();
        ids.sort();
        return ids;
    }

    SdsTestStore store;
    std::unique_ptr<FailingSdsManager> sds;
    RecordingIpcManager ipc;
    FakeSessions sessions;
    FakeInstalled installed;
    std::unique_ptr<TestAssetManager> manager;
};

// An item of the update feed as the feed parser makes it into an asset.
inline Asset feedAsset(const QVariantMap& item) {
    Asset asset;
    asset.fromAppCastItem(item);
    return asset;
}

inline QHash<QString, Asset> byId(const QList<Asset>& assets) {
    QHash<QString, Asset> out;
    for (const Asset& a : assets) out.insert(a.id(), a);
    return out;
}
