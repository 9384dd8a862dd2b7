#include "ReplyMembers.h"

#include "ZelReader.h"

namespace ReplyMembers {

QVariantMap mapAt(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList listAt(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

bool isText(const QVariant& value) {
    return value.isValid() && !value.isNull() && value.typeId() != QMetaType::QVariantMap &&
           value.typeId() != QMetaType::QVariantList;
}

QString textAt(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return isText(v) ? v.toString() : QString();
}

QStringList texts(const QVariantList& list) {
    QStringList out;
    for (const QVariant& v : list)
        if (isText(v)) out.append(v.toString());
    return out;
}

QStringList normalizedIds(const QVariantList& list) {
    QStringList out;
    for (const QString& t : texts(list)) out.append(normalizeZel(t));
    return out;
}

}  // namespace ReplyMembers
