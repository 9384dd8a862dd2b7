#pragma once

// What the transaction tests share: the asset test bed (a real store, an IPC
// manager that records posts and broadcasts), the service's settings, and
// download and install managers that record what a transaction asks of them
// and move the asset states as the real ones do.
#include "AssetTestBed.h"
#include "DownloadManager.h"
#include "InstallManager.h"
#include "SettingManager.h"
#include "Transaction.h"
#include "TransactionManager.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>

class FakeDownloads : public DownloadManager {
public:
    FakeDownloads(AssetManager* assets, SettingManager* settings) : DownloadManager(nullptr, settings), m_assets(assets) {}
    int createDownload(const QString&, const QString&, const QString& id, qint64) override {
        calls << "create:" + id;
        return createResult;
    }
    void startDownloads(const QStringList& ids) override { calls << "start:" + ids.join(','); }
    void pauseDownloads(const QStringList& ids) override {
        calls << "pause:" + ids.join(',');
        for (const QString& id : ids) m_assets->setAssetState(id, 4);
    }
    void cancelDownloads(const QStringList& ids) override {
        calls << "cancel:" + ids.join(',');
        for (const QString& id : ids) m_assets->setAssetState(id, 5);
    }
    void releaseDownload(const QString& id) override { calls << "release:" + id; }
    void finishDownload(const QString& id) override { calls << "finish:" + id; }
    void copyToShare(const QString& file, const QString& id, const QString&) override { calls << "share:" + id + ":" + file; }
    QStringList calls;
    int createResult = 0;

private:
    AssetManager* m_assets;
};

class FakeInstalls : public InstallManager {
public:
    explicit FakeInstalls(AssetManager* assets) : InstallManager(nullptr), m_assets(assets) {}
    int createInstall(const QString&, const Asset& asset) override {
        calls << "install:" + asset.id();
        m_assets->setAssetState(asset.id(), 9);
        return 0;
    }
    void pauseInstalls(const QStringList& ids, bool queue) override {
        calls << QString("pause:%1:%2").arg(ids.join(',')).arg(queue);
        for (const QString& id : ids) m_assets->setAssetState(id, 11);
    }
    void resumeInstalls(const QStringList& ids) override {
        calls << "resume:" + ids.join(',');
        for (const QString& id : ids) m_assets->setAssetState(id, 9);
    }
    void cancelInstalls(const QStringList& ids) override {
        calls << "cancel:" + ids.join(',');
        for (const QString& id : ids) m_assets->setAssetState(id, 12);
    }
    void deleteInstall(const QString& id) override { calls << "delete:" + id; }
    QStringList calls;

private:
    AssetManager* m_assets;
};

class TransactionTestBed : public AssetTestBed {
public:
    TransactionTestBed() : settings(false, &ipc), downloads(manager.get(), &settings), installs(manager.get()) {
        putProdInfo(QStringLiteral("L&1&X"));
    }

    // Stores an asset; an update names an installed product (updates of no
    // installed product are dropped when the assets are loaded).
    void put(QVariantMap p) {
        if (!p.contains("zel") && !p.contains("zels")) p.insert("zel", "L&1&X&B");
        AssetTestBed::put(p);
    }

    // A package file that exists and is newer than the asset's lastUpdatedDate.
    QString packageFile(const QString& name, const QByteArray& bytes = "package") {
        const QString path = TestEnv::root() + "/packages/" + name;
        TestEnv::writeFile(path, bytes);
        return path;
    }
    // An update asset of the given state; with a file, its download is current.
    void putUpdate(const QString& id, int state, const QString& file = QString(), const QVariantMap& more = {}) {
        QVariantMap p{{"id", id},  {"type", 7}, {"state", state}, {"lastUpdatedDate", "2000-01-01T00:00:00.000Z"},
                      {"files", QVariantList{QVariantMap{{"url", "http://127.0.0.1:1/" + id + ".bin"}, {"size", 10}}}}};
        if (!file.isEmpty()) p.insert("downloadedFile", file);
        for (auto it = more.cbegin(); it != more.cend(); ++it) p.insert(it.key(), it.value());
        put(p);
    }
    std::unique_ptr<Transaction> make(const QStringList& ids, int deployment = 0) {
        TransactionRecord record;
        record.deployment = deployment;
        record.id = ids.value(0);
        record.clientId = "app:u1";
        auto t = std::make_unique<Transaction>(record, manager.get(), &settings, &downloads, &installs, nullptr);
        for (const QString& id : ids) t->addAssetId(id);
        QObject::connect(t.get(), &Transaction::transactionStateChanged, [this](const QString&, int s) { states << s; });
        return t;
    }
    int assetState(const QString& id) { return manager->findAsset(id) ? manager->findAsset(id)->state() : -100; }

    SettingManager settings;
    FakeDownloads downloads;
    FakeInstalls installs;
    QList<int> states;
};

// Runs the event loop until done() holds or ms pass; done()'s last answer.
inline bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}
