#pragma once

#include "Asset.h"
#include "Entitlement.h"
#include "SdsRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class SdsHandler;

// The typed face of the document store for the rest of the service: assets
// (`_Asset`, key "<type>&<id>"), entitlements (`_Entitlement`, key
// "<mvUserId>&<zel>"), tags (`_Tags`) and installed-product records
// (`_ProdInfo`). Builds "SDS-V1" requests and hands them to
// SdsHandler::process in process; sequences that delete and save are one
// atomic write (SdsHandler::writeRecords). Every operation reports by its
// result: false for a missing argument, a value that does not serialise, or
// any error word of the store. Logs nothing; main thread only.
class SdsManager {
public:
    // handler must outlive the manager; it is not owned.
    explicit SdsManager(SdsHandler* handler);
    virtual ~SdsManager() = default;
    SdsManager(const SdsManager&) = delete;
    SdsManager& operator=(const SdsManager&) = delete;

    // VERSION: version receives "1.0", sdsId the store identifier (empty on failure).
    virtual bool getSdsId(QString& unused, QString& version, QString& sdsId);
    // The `_ProdInfo` record of zel; document receives its JSON text.
    virtual bool findProdInfo(const QString& zel, QString& document);

    // Every asset with the given state and type (either may be empty; both
    // empty: every asset document with a `type` member), appended to assets.
    virtual bool findAssets(QList<Asset>& assets, const QString& type, const QString& state);
    virtual bool findAsset(const QString& type, const QString& id, Asset& asset);
    // Stores a new asset; false when one is stored under its type and id.
    // An asset with a zel2 value replaces, in the same write, the stored
    // assets without zel2 of its product line and version (any case); one
    // with neither line nor version replaces nothing.
    virtual bool saveAsset(const Asset& asset);
    virtual bool deleteAsset(const QString& type, const QString& id);
    // Stores the asset over the one under its type and id, in one write.
    virtual bool replaceAsset(const Asset& asset);
    // Stores the asset over the one under its type and id and removes the one
    // stored under oldType and its id, in one write (an asset whose type changed).
    virtual bool moveAsset(const QString& oldType, const Asset& asset);
    // The stored asset's `state` becomes the text state; false when it is not stored.
    virtual bool setAssetState(const QString& type, const QString& id, const QString& state);
    // The reduced identifiers (without build number, normalised) whose
    // `_ProdInfo` record exists (wanted true) or does not (false), in order.
    virtual QStringList normalizeZels(const QStringList& zels, bool wanted);

    virtual bool findEntitlements(const QString& mvUserId, const QString& prodLine, const QString& prodVer,
                                  QList<Entitlement>& entitlements);
    virtual bool findEntitlements(const QString& mvUserId, const QString& zel, QList<Entitlement>& entitlements);
    virtual bool findEntitlements(QList<Entitlement>& entitlements);
    // Stores the entitlement over any under the same key, in one write.
    virtual bool saveEntitlement(const Entitlement& entitlement);
    virtual bool deleteEntitlement(const QString& mvUserId, const QString& zel);
    // Deletes, in one write, the records whose key begins with mvUserId + "&".
    virtual bool deleteEntitlementsOfUser(const QString& mvUserId);
    // Deletes, in one write, the records whose key ends with "&" + zel.
    virtual bool deleteEntitlementsOfProduct(const QString& zel);
    virtual bool deleteAllEntitlements();

    // The `_Tags` document whose `clientId` is clientId (the first found).
    virtual bool findTags(const QString& clientId, QVariantMap& tags);
    // Stores tags under key over any document there, in one write.
    virtual bool saveTags(const QString& key, const QVariantMap& tags);

    // Request helpers; each is true only when the store answers "SUCCESS".
    bool create(const QString& collection, const QString& key, const QString& json);
    bool remove(const QString& collection, const QString& key);
    // True when a record exists under collection and key.
    bool find(const QString& collection, const QString& key);
    // FIND by key and/or query; every found record is appended to records.
    bool query(const QString& collection, const QString& key, const QVariantMap& queryMap,
               const QVariantMap& projection, QList<SdsRecord>& records);
    bool update(const QList<SdsDocumentUpdate>& updates);

    static const QString kAssets;        // "_Asset"
    static const QString kEntitlements;  // "_Entitlement"
    static const QString kTags;          // "_Tags"
    static const QString kProdInfo;      // "_ProdInfo"

private:
    bool send(const QVariantMap& request, QVariantMap* reply = nullptr);
    bool queryEntitlements(const QVariantMap& queryMap, QList<Entitlement>& entitlements);
    // The storage keys of the stored assets without zel2 that asset replaces.
    QStringList duplicateAssets(const Asset& asset);
    bool storeAsset(const Asset& asset, bool overwrite, const QString& alsoRemove = QString());
    // Deletes the `_Entitlement` records whose key passes select.
    template <typename Select>
    bool deleteEntitlementsWhere(Select select);
    static void normalizeContracts(QVariantMap& map);
    static bool isValidOperation(const QString& op, const QString& value);

    SdsHandler* m_handler;
};
