#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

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

private:
    int m_type = 0;
    QString m_id;
    QVariantMap m_data;
};
