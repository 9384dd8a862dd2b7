/*
 * Wraps a property map plus two strings taken from it or passed separately, and merges them back
 * in toMap(), which feeds toJson() and, through it, dump().
 */
#include "Entitlement.h"

#include "Logging.h"
#include "MvQuillaryUtil.h"

Entitlement::Entitlement(const QVariantMap& map)
    : m_mvUserId(map.value(QStringLiteral("mvUserId")).toString()),
      m_zel(map.value(QStringLiteral("zel")).toString()),
      m_properties(map) {}

Entitlement::Entitlement(const QString& mvUserId, const QString& zel, const QVariantMap& properties)
    : m_mvUserId(mvUserId), m_zel(zel), m_properties(properties) {}

namespace {
// Stored among the properties, so the local id also appears in toMap() and the JSON.
const QString kLocalUserIdKey = QStringLiteral("_localUserId");
}

QString Entitlement::localUserId() const { return m_properties.value(kLocalUserIdKey).toString(); }

// Leaves this object unchanged; an id already set is replaced in the copy.
Entitlement Entitlement::withLocalUserId(const QString& userId) const {
    Entitlement copy = *this;
    copy.m_properties.insert(kLocalUserIdKey, userId);
    return copy;
}

// A missing key counts as true; only a present value that converts to false gives false.
bool Entitlement::isContract() const {
    const auto it = m_properties.constFind(QStringLiteral("isContract"));
    return it == m_properties.constEnd() || it.value().toBool();
}

QVariantMap Entitlement::toMap() const {
    QVariantMap map = m_properties;
    // Inserted last so the members override same-named entries in m_properties.
    map.insert(QStringLiteral("mvUserId"), m_mvUserId);
    map.insert(QStringLiteral("zel"), m_zel);
    return map;
}

bool Entitlement::toJson(QString& json) const { return MvQuillaryUtil::QVariantToJson(toMap(), json); }

void Entitlement::dump() const {
    if (Logging::instance().getLoggingLevel() > DEBUG) return;
    QString json;
    toJson(json);
    QYLOG(DEBUG, QStringLiteral("Entitlement: ") + json);
}
