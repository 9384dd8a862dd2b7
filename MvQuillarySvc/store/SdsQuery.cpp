#include "SdsQuery.h"

#include <QStringList>
#include <QVariantList>

namespace {

bool isScalar(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }
bool isList(const QVariant& value) { return value.typeId() == QMetaType::QVariantList; }

bool sameText(const QString& actual, const QString& expected) {
    return actual.compare(expected, Qt::CaseInsensitive) == 0;
}

// The member reached by the last step inside an object.
bool holdsAtMember(const QVariantMap& object, const QString& step, const QString& expected) {
    auto it = object.constFind(step);
    if (it == object.constEnd() && step == QLatin1String("zel")) it = object.constFind(QStringLiteral("zels"));
    if (it == object.constEnd()) return false;
    const QVariant& value = it.value();
    if (isScalar(value)) return expected.isEmpty() || sameText(SdsQuery::textOf(value), expected);
    if (!isList(value)) return false;
    const QVariantList list = value.toList();
    if (expected.isEmpty()) return !list.isEmpty();
    for (const QVariant& element : list)
        if (sameText(SdsQuery::textOf(element), expected)) return true;
    return false;
}

// The last step met an array: its object elements are looked at.
bool holdsInArray(const QVariantList& list, const QString& step, const QString& expected) {
    for (const QVariant& element : list) {
        if (!isMap(element)) continue;
        if (expected.isEmpty()) return true;
        const QVariantMap object = element.toMap();
        const auto it = object.constFind(step);
        if (it != object.constEnd() && sameText(SdsQuery::textOf(it.value()), expected)) return true;
    }
    return false;
}

bool holdsFrom(const QVariant& node, const QStringList& steps, int index, const QString& expected) {
    const bool last = index == steps.size() - 1;
    if (isList(node)) {
        const QVariantList list = node.toList();
        if (last) return holdsInArray(list, steps.at(index), expected);
        for (const QVariant& element : list)
            if (holdsFrom(element, steps, index, expected)) return true;
        return false;
    }
    if (!isMap(node)) return false;
    const QVariantMap object = node.toMap();
    if (last) return holdsAtMember(object, steps.at(index), expected);
    const auto it = object.constFind(steps.at(index));
    return it != object.constEnd() && holdsFrom(it.value(), steps, index + 1, expected);
}

void collect(const QVariant& node, const QStringList& steps, int index, QVariantList& out) {
    const bool last = index == steps.size() - 1;
    if (isList(node)) {
        for (const QVariant& element : node.toList()) {
            if (!last) {
                collect(element, steps, index, out);
            } else if (isMap(element)) {
                const QVariantMap object = element.toMap();
                const auto it = object.constFind(steps.at(index));
                if (it != object.constEnd()) out << it.value();
            }
        }
        return;
    }
    if (!isMap(node)) return;
    const QVariantMap object = node.toMap();
    const auto it = object.constFind(steps.at(index));
    if (it == object.constEnd()) return;
    if (last) out << it.value();
    else collect(it.value(), steps, index + 1, out);
}

}  // namespace

QString SdsQuery::textOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return QString();
    }
}

bool SdsQuery::holds(const QVariant& document, const QString& path, const QString& expected) {
    return holdsFrom(document, path.split(QLatin1Char('.')), 0, expected);
}

bool SdsQuery::meets(const QVariant& document, const QVariantMap& query) {
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        if (!holds(document, it.key(), textOf(it.value()))) return false;
    return true;
}

QVariantMap SdsQuery::project(const QVariant& document, const QVariantMap& projection) {
    QVariantMap result;
    for (auto it = projection.constBegin(); it != projection.constEnd(); ++it) {
        QVariantList values;
        collect(document, it.key().split(QLatin1Char('.')), 0, values);
        result.insert(it.key(), values);
    }
    return result;
}
