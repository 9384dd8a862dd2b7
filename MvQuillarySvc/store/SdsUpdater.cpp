#include "SdsUpdater.h"

#include "MvQuillaryUtil.h"
#include "SdsQuery.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

const QString kParent = QStringLiteral("$parent");

enum class Op { Set, Unset, Push, Pull };

Op opOf(const QString& text) {
    const QString lower = text.toLower();
    if (lower == QLatin1String("$unset")) return Op::Unset;
    if (lower == QLatin1String("$push")) return Op::Push;
    if (lower == QLatin1String("$pull")) return Op::Pull;
    return Op::Set;
}

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }
bool isList(const QVariant& value) { return value.typeId() == QMetaType::QVariantList; }

// The operator on one member of one object. inArray: the object is an
// element of an array the last step met, where "$push" always pairs.
void applyToMember(QVariantMap& object, const QString& name, Op op, const QVariant& value, bool inArray) {
    const auto it = object.find(name);
    switch (op) {
    case Op::Set:
        object.insert(name, value);
        return;
    case Op::Unset:
        if (it != object.end()) object.erase(it);
        return;
    case Op::Push:
        if (it == object.end()) return;
        if (isList(it.value()) && !inArray) {
            QVariantList list = it.value().toList();
            list << value;
            it.value() = list;
        } else {
            it.value() = QVariantList{it.value(), value};
        }
        return;
    case Op::Pull: {
        if (it == object.end()) return;
        QVariantList list = isList(it.value()) ? it.value().toList() : QVariantList();
        const qsizetype at = list.indexOf(value);
        if (at >= 0) list.removeAt(at);
        it.value() = list;
        return;
    }
    }
}

bool passes(const QVariant& node, const QVariantMap& filter) {
    const QVariantMap object = isMap(node) ? node.toMap() : QVariantMap();
    for (auto it = filter.constBegin(); it != filter.constEnd(); ++it)
        if (SdsQuery::textOf(object.value(it.key())) != SdsQuery::textOf(it.value())) return false;
    return true;
}

struct Walk {
    Op op;
    QVariant value;

    // Walks path over node. Returns true when a "$parent" step climbed out of
    // node; rest then holds what the node above must apply to itself.
    bool walk(QVariant& node, const QString& path, QString& rest) {
        const qsizetype dot = path.indexOf(QLatin1Char('.'));
        const QString head = dot < 0 ? path : path.left(dot);
        const QString tail = dot < 0 ? QString() : path.mid(dot + 1);
        if (head == kParent) {
            rest = tail;
            return true;
        }
        if (tail.isEmpty()) {
            applyLast(node, head);
            return false;
        }
        if (isList(node)) return walkElements(node, path, rest, nullptr);
        if (!isMap(node)) return false;
        QVariantMap object = node.toMap();
        bool climbed = false;
        const qsizetype open = head.indexOf(QLatin1Char('['));
        if (head.endsWith(QLatin1Char(']')) && open >= 0) {
            const QString name = head.left(open);
            QVariantMap filter;
            MvQuillaryUtil::JsonToQVariantMap(head.mid(open + 1, head.size() - open - 2), filter);
            auto it = object.find(name);
            if (it != object.end()) {
                if (isMap(it.value()) && passes(it.value(), filter)) climbed = walk(it.value(), tail, rest);
                else if (isList(it.value())) climbed = walkElements(it.value(), tail, rest, &filter);
            }
        } else {
            auto it = object.find(head);
            if (it != object.end()) climbed = walk(it.value(), tail, rest);
        }
        node = object;
        return climbed && settle(node, rest);
    }

    // Walks path over the elements of an array (those passing filter, when
    // given); the first element out of which a "$parent" climbs ends it.
    bool walkElements(QVariant& node, const QString& path, QString& rest, const QVariantMap* filter) {
        QVariantList list = node.toList();
        bool climbed = false;
        for (QVariant& element : list) {
            if (filter && !passes(element, *filter)) continue;
            if (walk(element, path, rest)) {
                climbed = true;
                break;
            }
        }
        node = list;
        return climbed;
    }

    // A walk below node climbed with rest: rest beginning with "$parent"
    // climbs on (true); anything else applies to node itself.
    bool settle(QVariant& node, QString& rest) {
        if (rest == kParent || rest.startsWith(kParent + QLatin1Char('.'))) {
            rest = rest.mid(kParent.size() + 1);
            return true;
        }
        // A path ending in "$parent" names no member: nothing to apply.
        if (rest.isEmpty()) return false;
        QString above;
        if (!walk(node, rest, above)) return false;
        rest = above;  // it climbed out of node in turn
        return true;
    }

    void applyLast(QVariant& node, const QString& name) {
        if (isMap(node)) {
            QVariantMap object = node.toMap();
            applyToMember(object, name, op, value, false);
            node = object;
        } else if (isList(node)) {
            QVariantList list = node.toList();
            for (QVariant& element : list) {
                if (!isMap(element)) continue;
                QVariantMap object = element.toMap();
                applyToMember(object, name, op, value, true);
                element = object;
            }
            node = list;
        }
    }
};

}  // namespace

bool SdsUpdater::isOperator(const QString& op) {
    const QString lower = op.toLower();
    return lower == QLatin1String("$set") || lower == QLatin1String("$unset") || lower == QLatin1String("$push") ||
           lower == QLatin1String("$pull");
}

void SdsUpdater::apply(QVariant& document, const QString& path, const QString& op, const QVariant& value) {
    Walk walk{opOf(op), value};
    QString rest;
    walk.walk(document, path, rest);  // a climb above the document applies nothing
}
