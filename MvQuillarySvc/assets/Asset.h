#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The "State" filter of asset requests: -2..15 pass unchanged, anything else
// becomes 100 (any state).
int clampAssetStateFilter(int state);

// One item the update feed offers for the machine: a numeric type, an
// identifier (always kept normalised, normalizeZel) and a property map that
// carries everything else, including copies of "id", "type" and "state".
// A plain value type, copied freely. Stored as the JSON of its property map
// in the document store's `_Asset` collection under "<type>&<id>".
class Asset {
public:
    Asset() = default;
    // A default record followed by setData(data).
    explicit Asset(const QVariantMap& data);

    // Replaces the property map; a non-null "id" sets the identifier (its
    // text normalised), a non-null "type" that is not text sets the type.
    void setData(const QVariantMap& data);
    const QVariantMap& data() const { return m_data; }
    // The property map as JSON text; empty when it does not serialise.
    QString toJson() const;

    // The property, or defaultValue when the map has none.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Stores the property; "id" also sets the identifier, "type" with a value
    // that is not text also sets the numeric type.
    void setValue(const QString& key, const QVariant& value);

    // Fills the record from one item of the update feed: the type from its
    // "unitType" (and "type" for updates), every entry but "zel" copied, the
    // item's own "state" kept as "publishState", state 0, "visible" "0" and
    // "newzel".
    void fromAppCastItem(const QVariantMap& item);
    // The same, as a service (type 20) with its "serviceType".
    void fromServiceEntity(const QVariantMap& item);

    QString id() const { return m_id; }
    int type() const { return m_type; }
    // The "state" property as an integer (0 when missing); setState stores it.
    int state() const;
    void setState(int state);
    QString prodLineCode() const;
    // True when the "zel2" property, as text, is not empty.
    bool hasZel2() const;
    // "zel2" when hasZel2(), else "zel".
    QString zel() const;
    QString downloadedFile() const;
    // "zels" as a list when present, else "zel" as a list.
    QStringList zels() const;
    // Each of zels(): a package form ("&") up to its last "&", any other normalised.
    QStringList zelKeys() const;
    // The key transactions group by: the normalised "zel" with a zel2, else
    // "zel" up to its last "&", else "prodLineCode&prodVersion&prodMasterId".
    QString productKey() const;
    // The JSON text of the "conditions" / "verifications" expression (a
    // list, an object, true or false, as the system watcher hands them on
    // too); empty when missing, null or an empty list.
    QString conditions() const;
    QString verifications() const;
    // From the first package file ("files", else "file"): url (trimmed),
    // size, errorCode; empty text or 0 when missing.
    QString downloadUrl() const;
    qint64 fileSize() const;
    // The first package file's "sha256" (64 hex digits, lower case); empty
    // when the feed gives none or a malformed one.
    QString fileSha256() const;
    int fileErrorCode() const;

    bool isProduct() const;                   // type 0, 1 or 11
    bool hasServiceType(int mask) const;      // type 20 and serviceType & mask
    bool isInstallable() const;               // a product or a service with mask 6
    bool isUpdate() const;                    // neither a product nor a service with mask 7
    bool isRetired() const;                   // publishState "retired", any case
    bool isUpgradeRelease() const;            // releaseType "Upgrade Release"
    bool isDisplayedAsUpdate() const;         // displayAs "update"
    bool isChainedUpdate() const;             // chainedUpdate present and true
    // "CUMULATIVE" 1, "INCREMENTAL" 0, anything else 2 (any case).
    int patchMethod() const;
    // This "releaseDate" text <= other's, plain text order.
    bool isReleasedNoLaterThan(const Asset& other) const;
    // The downloaded file exists and is newer than lastUpdatedDate (an
    // unparsable date counts as current).
    bool isDownloadedFileCurrent() const;

    // An upgrade release becomes type 21 ("originalType" keeps the type;
    // shown as an update, and not installed: unitType "update"). Always true.
    bool applyUpgradeRelease();
    // Products and file services only: the given path, or for a product with
    // an empty path the launch path of its installed records, becomes
    // "launchPath"; true when it changed.
    bool updateLaunchPath(const QString& path);
    // Logs "Asset: <id>\t<json>" at DEBUG.
    void dump() const;

    // Whether an identifier may name an asset: not empty, at most 512
    // characters, no control characters, no path separators or quotes, and
    // not "." or "..". The store keys, logs and file names are built from it.
    static bool isValidId(const QString& id);
    // The file name a package of url is stored under: the last segment of
    // the url's path, percent-decoded; empty when the decoded name is not
    // valid as an asset id ("..", a separator, a control character).
    static QString packageFileName(const QString& url);

private:
    int m_type = 0;
    QString m_id;
    QVariantMap m_data;
};
