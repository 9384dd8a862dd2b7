#include "Asset.h"

#include "Logging.h"

#include "MvQuillaryUtil.h"
#include "ZelReader.h"

namespace {

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

}  // namespace

Asset::Asset(const QVariantMap& data) { setData(data); }

void Asset::setData(const QVariantMap& data) {
    m_data = data;
    const QVariant id = data.value(QStringLiteral("id"));
    if (id.isValid() && !id.isNull()) m_id = normalizeZel(id.toString());
    const QVariant type = data.value(QStringLiteral("type"));
    if (type.isValid() && !type.isNull() && !isText(type)) m_type = type.toInt();
}

QString Asset::toJson() const {
    QString text;
    return MvQuillaryUtil::QVariantToJson(m_data, text) ? text : QString();
}

QVariant Asset::value(const QString& key, const QVariant& defaultValue) const {
    return m_data.value(key, defaultValue);
}

void Asset::setValue(const QString& key, const QVariant& value) {
    m_data.insert(key, value);
    if (key == QLatin1String("id")) m_id = normalizeZel(value.toString());
    else if (key == QLatin1String("type") && !isText(value)) m_type = value.toInt();
}

int Asset::state() const { return m_data.value(QStringLiteral("state")).toInt(); }

void Asset::setState(int state) { setValue(QStringLiteral("state"), state); }

QString Asset::prodLineCode() const { return m_data.value(QStringLiteral("prodLineCode")).toString(); }

bool Asset::hasZel2() const { return !m_data.value(QStringLiteral("zel2")).toString().isEmpty(); }

QString Asset::zel() const {
    return hasZel2() ? m_data.value(QStringLiteral("zel2")).toString() : m_data.value(QStringLiteral("zel")).toString();
}

void Asset::fromAppCastItem(const QVariantMap& item) {
    const QString unitType = item.value(QStringLiteral("unitType")).toString().toLower();
    const QString updateType = item.value(QStringLiteral("type")).toString().toLower();
    int type = 100;
    if (unitType == QLatin1String("ext") || unitType == QLatin1String("fp")) type = 6;
    else if (unitType == QLatin1String("rtm") || unitType == QLatin1String("prd")) type = 1;
    else if (unitType == QLatin1String("ste")) type = 0;
    else if (unitType == QLatin1String("app")) type = 11;
    else if (unitType == QLatin1String("update"))
        type = updateType == QLatin1String("servicepack")    ? 5
               : updateType == QLatin1String("updaterollup") ? 9
               : updateType == QLatin1String("hotfix")       ? 7
                                                             : 100;
    if (type == 100) QYLOG(ERROR, QStringLiteral("Unknown asset type: %1").arg(item.value(QStringLiteral("type")).toString()));
    const QString id = normalizeZel(item.value(QStringLiteral("id")).toString());
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        if (it.key() == QLatin1String("zel")) continue;
        setValue(it.key() == QLatin1String("state") ? QStringLiteral("publishState") : it.key(), it.value());
    }
    setValue(QStringLiteral("id"), id);
    setValue(QStringLiteral("type"), type);
    if (!m_data.contains(QStringLiteral("state"))) setValue(QStringLiteral("state"), 0);
    setValue(QStringLiteral("visible"), QStringLiteral("0"));
    setValue(QStringLiteral("newzel"), hasZel2() ? item.value(QStringLiteral("zel2")) : item.value(QStringLiteral("zel")));
}

void Asset::fromServiceEntity(const QVariantMap& item) {
    fromAppCastItem(item);
    setValue(QStringLiteral("type"), 20);
    setValue(QStringLiteral("unitType"), QStringLiteral("service"));
    setValue(QStringLiteral("visible"), QStringLiteral("1"));
    if (value(QStringLiteral("zel2")).toString().isEmpty()) setValue(QStringLiteral("zel2"), m_id);
    auto has = [&item](const char* key) { return item.contains(QLatin1String(key)); };
    const int serviceType = has("downloadUrl") && has("verifications") ? 4 : has("accessUrl") ? 1 : has("files") ? 2 : -1;
    setValue(QStringLiteral("serviceType"), serviceType);
}
