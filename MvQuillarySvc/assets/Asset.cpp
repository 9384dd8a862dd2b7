#include "Asset.h"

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
