/*
 * Converts a RegistryTree to indented JSON and back, with one recursive function for each
 * direction. Writing trusts the tree and cannot fail, whereas reading checks each key and value
 * and stops at the first problem with a message that names the key concerned. The parsed tree is
 * built in a local object and moved to the caller after the last check. The data conversions for
 * the six value types come in a pair that has to stay in step.
 */
#include "registry/RegistryTreeJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char kFormat[] = "quillary-registry-hive";
const int kVersion = 1;
// Bounds the recursion of readNode. The root is read at depth 0, so depth 512 passes the check and
// 513 is refused.
const int kMaxDepth = 512;

// The QVariant conversions yield 0 or something empty when the data does not fit the type, so
// values have to be normalised before they get here.
QJsonValue dataToJson(const RegistryValue& value) {
    switch (value.type) {
        case RegistryValue::Type::String:
        case RegistryValue::Type::ExpandString: return value.data.toString();
        case RegistryValue::Type::MultiString: return QJsonArray::fromStringList(value.data.toStringList());
        // A signed 64-bit integer holds the full range up to 4294967295, which an int would not.
        case RegistryValue::Type::DWord: return static_cast<qint64>(value.data.toUInt());
        // As a JSON number, 18446744073709551601 would be rounded to a double and come back as a
        // different value.
        case RegistryValue::Type::QWord: return QString::number(value.data.toULongLong());
        case RegistryValue::Type::Binary: return QString::fromLatin1(value.data.toByteArray().toBase64());
    }
    return QJsonValue();
}

bool dataFromJson(RegistryValue::Type type, const QJsonValue& json, QVariant& data) {
    switch (type) {
        case RegistryValue::Type::String:
        case RegistryValue::Type::ExpandString:
            if (!json.isString()) return false;
            data = json.toString();
            return true;
        case RegistryValue::Type::MultiString: {
            if (!json.isArray()) return false;
            QStringList texts;
            for (const QJsonValue& item : json.toArray()) {
                if (!item.isString()) return false;
                texts.append(item.toString());
            }
            data = texts;
            return true;
        }
        case RegistryValue::Type::DWord: {
            // The default of -1 makes anything that is not a number fail the range check. That
            // check comes before the cast, which is undefined for a double out of range, and the
            // comparison after the cast refuses fractions: 1.5 becomes 1 and no longer matches.
            const double number = json.toDouble(-1);
            if (!json.isDouble() || number < 0 || number > 4294967295.0 ||
                number != static_cast<double>(static_cast<quint32>(number)))
                return false;
            data = QVariant::fromValue(static_cast<quint32>(number));
            return true;
        }
        case RegistryValue::Type::QWord: {
            bool ok = false;
            const quint64 number = json.toString().toULongLong(&ok);
            // A JSON value that is no string reads as empty text above, so the conversion has
            // already failed by then.
            if (!json.isString() || !ok) return false;
            data = QVariant::fromValue(number);
            return true;
        }
        case RegistryValue::Type::Binary: {
            if (!json.isString()) return false;
            // By default Qt skips characters that are not Base64, which would turn a damaged text
            // into other bytes without notice; this option makes decoding fail instead.
            const auto decoded =
                QByteArray::fromBase64Encoding(json.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) return false;
            data = *decoded;
            return true;
        }
    }
    return false;
}

bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

QJsonObject RegistryTreeJson::writeNode(const Node& node) {
    QJsonObject object;
    object.insert(QStringLiteral("name"), node.name);
    // An empty list is left out of the object, and readNode takes an absent list as empty.
    if (!node.values.empty()) {
        QJsonArray values;
        for (const auto& named : node.values) {
            QJsonObject value;
            value.insert(QStringLiteral("name"), named.name);
            value.insert(QStringLiteral("type"), RegistryValue::typeName(named.value.type));
            value.insert(QStringLiteral("data"), dataToJson(named.value));
            values.append(value);
        }
        object.insert(QStringLiteral("values"), values);
    }
    if (!node.keys.empty()) {
        QJsonArray keys;
        for (const Node& key : node.keys) keys.append(writeNode(key));
        object.insert(QStringLiteral("keys"), keys);
    }
    return object;
}

QByteArray RegistryTreeJson::write(const RegistryTree& tree) {
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(kFormat));
    top.insert(QStringLiteral("version"), kVersion);
    top.insert(QStringLiteral("root"), writeNode(tree.m_root));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Fills a node that the caller passes in empty, since values and subkeys are appended. On failure
// the node may be partly filled, which does no harm because read and the recursive call both drop
// it.
bool RegistryTreeJson::readNode(const QJsonObject& object, Node& node, int depth, QString* error) {
    if (depth > kMaxDepth) return fail(error, QStringLiteral("keys nested deeper than %1").arg(kMaxDepth));
    if (!object.value(QStringLiteral("name")).isString()) return fail(error, QStringLiteral("a key without a name"));
    node.name = object.value(QStringLiteral("name")).toString();
    const QString where =
        node.name.isEmpty() ? QStringLiteral("the root") : QStringLiteral("key \"%1\"").arg(node.name);

    const QJsonValue values = object.value(QStringLiteral("values"));
    // An absent list is undefined and passes, and toArray then gives an empty array. An explicit
    // null is neither undefined nor an array, so it is refused.
    if (!values.isUndefined() && !values.isArray())
        return fail(error, where + QStringLiteral(": \"values\" is no list"));
    QStringList seen;
    for (const QJsonValue& item : values.toArray()) {
        const QJsonObject value = item.toObject();
        const QString name = value.value(QStringLiteral("name")).toString();
        RegistryValue::Type type{};
        // toObject and toString return something empty for a wrong kind of JSON, so the kinds are
        // checked here before the results are used.
        if (!item.isObject() || !value.value(QStringLiteral("name")).isString() ||
            !RegistryValue::typeFromName(value.value(QStringLiteral("type")).toString(), type))
            return fail(error, where + QStringLiteral(": a value without name or known type"));
        QVariant data;
        if (!dataFromJson(type, value.value(QStringLiteral("data")), data))
            return fail(error, where + QStringLiteral(": bad data of value \"%1\"").arg(name));
        // Look-ups return the first match without regard to case, so a second "a" beside "A" could
        // never be reached and counts as damage.
        if (seen.contains(name, Qt::CaseInsensitive))
            return fail(error, where + QStringLiteral(": value \"%1\" twice").arg(name));
        seen.append(name);
        node.values.push_back({name, RegistryValue{type, data}});
    }

    const QJsonValue keys = object.value(QStringLiteral("keys"));
    if (!keys.isUndefined() && !keys.isArray()) return fail(error, where + QStringLiteral(": \"keys\" is no list"));
    // Values and subkeys have separate namespaces: a value and a subkey of the same key may share
    // a name.
    seen.clear();
    for (const QJsonValue& item : keys.toArray()) {
        if (!item.isObject()) return fail(error, where + QStringLiteral(": a subkey that is no object"));
        Node child;
        // The message from the innermost failing key is passed up unchanged.
        if (!readNode(item.toObject(), child, depth + 1, error)) return false;
        // An empty name is refused just for subkeys, as the root does not come through this check.
        if (child.name.isEmpty() || seen.contains(child.name, Qt::CaseInsensitive))
            return fail(error, where + QStringLiteral(": subkey \"%1\" empty or twice").arg(child.name));
        seen.append(child.name);
        node.keys.push_back(std::move(child));
    }
    return true;
}

bool RegistryTreeJson::read(const QByteArray& json, RegistryTree& tree, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error,
                    QStringLiteral("not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset));
    const QJsonObject top = document.object();
    // For a top-level array such as [], object() is empty, so isObject is tested as well.
    if (!document.isObject() || top.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return fail(error, QStringLiteral("not a registry hive file"));
    // A version that is missing or not a whole number becomes -1 and is refused like an unknown
    // one.
    if (top.value(QStringLiteral("version")).toInt(-1) != kVersion)
        return fail(error, QStringLiteral("unknown hive file version"));
    if (!top.value(QStringLiteral("root")).isObject()) return fail(error, QStringLiteral("no root key"));
    // Reading into a separate tree leaves the caller's tree untouched when a check fails.
    RegistryTree loaded;
    if (!readNode(top.value(QStringLiteral("root")).toObject(), loaded.m_root, 0, error)) return false;
    // The root's name is not part of any path, so whatever the file held there is dropped.
    loaded.m_root.name.clear();
    tree = std::move(loaded);
    return true;
}
