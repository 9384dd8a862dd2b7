#pragma once

#include <QString>
#include <QVariantMap>

// What the update feed says a vendor user may use for one product: the
// user's identifier, the product identifier and the feed's object for it,
// kept as it came. Stored in the `_Entitlement` collection under
// "<mvUserId>&<zel>". A plain value type, copied freely.
class Entitlement {
public:
    Entitlement() = default;
    // From a stored document: mvUserId and zel are its members of those
    // names as text (empty when absent), the properties the whole map.
    explicit Entitlement(const QVariantMap& map);
    Entitlement(const QString& mvUserId, const QString& zel, const QVariantMap& properties);

    QString mvUserId() const { return m_mvUserId; }
    QString zel() const { return m_zel; }
    // The local account's user id ("DOMAIN-login") the entitlement was
    // fetched for (property "_localUserId"); empty for one stored without.
    QString localUserId() const;
    // A copy that records userId as the local account it was fetched for.
    Entitlement withLocalUserId(const QString& userId) const;
    // True when the properties have no `isContract`; else that member
    // converted to bool (a text is false when empty, "0" or "false" in any case).
    bool isContract() const;
    // The properties with `mvUserId` and `zel` set from the fields.
    QVariantMap toMap() const;
    // The compact JSON of toMap(); false (json unchanged) when it does not serialise.
    bool toJson(QString& json) const;
    // At log level DEBUG or TRACE, logs "Entitlement: " and the JSON text.
    void dump() const;

private:
    QString m_mvUserId;
    QString m_zel;
    QVariantMap m_properties;
};
