/*
 * Maps value types to their REG_ names and decides which QVariant contents a type accepts. A value
 * is meant to pass isValid before normalised converts its data to the one form used for that type.
 * Both send numbers through toUnsigned, so they agree on how a number is read.
 */
#include "registry/RegistryValue.h"

#include <QMetaType>

namespace {

struct TypeName {
    RegistryValue::Type type;
    const char* name;
};
// Serves both directions of the mapping. A type without an entry would be written with an empty
// type name, which readNode then refuses as damage.
const TypeName kTypeNames[] = {
    {RegistryValue::Type::String, "REG_SZ"},
    {RegistryValue::Type::ExpandString, "REG_EXPAND_SZ"},
    {RegistryValue::Type::Binary, "REG_BINARY"},
    {RegistryValue::Type::DWord, "REG_DWORD"},
    {RegistryValue::Type::MultiString, "REG_MULTI_SZ"},
    {RegistryValue::Type::QWord, "REG_QWORD"},
};

// Goes by the stored type, not by what QVariant could convert, so a number is not accepted as
// text.
bool isTextual(const QVariant& data) {
    const int id = data.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::Char || id == QMetaType::QChar;
}

bool toUnsigned(const QVariant& data, quint64 max, quint64& out) {
    if (!data.isValid() || data.metaType().id() == QMetaType::Bool) return false;
    bool ok = false;
    const int id = data.metaType().id();
    // Signed types are read as signed first: converted straight to unsigned, -1 would wrap to
    // 18446744073709551615 and pass as a QWord.
    if (id == QMetaType::Int || id == QMetaType::Long || id == QMetaType::LongLong || id == QMetaType::Short) {
        const qlonglong signedValue = data.toLongLong(&ok);
        if (!ok || signedValue < 0) return false;
        out = static_cast<quint64>(signedValue);
    } else if (id == QMetaType::Double || id == QMetaType::Float) {
        const double d = data.toDouble();
        // Fractions are refused: 3.0 is taken as 3, but 3.5 becomes 3 and no longer matches.
        if (d < 0 || d != static_cast<double>(static_cast<quint64>(d))) return false;
        out = static_cast<quint64>(d);
    } else {
        // Unsigned types end up here, and so does text, so the string "42" counts as the number
        // 42.
        out = data.toULongLong(&ok);
        if (!ok) return false;
    }
    return out <= max;
}

}  // namespace

QString RegistryValue::typeName(Type type) {
    for (const TypeName& entry : kTypeNames)
        if (entry.type == type) return QLatin1String(entry.name);
    return QString();
}

bool RegistryValue::typeFromName(const QString& name, Type& type) {
    for (const TypeName& entry : kTypeNames) {
        if (name == QLatin1String(entry.name)) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

bool RegistryValue::isValid() const {
    quint64 number = 0;
    switch (type) {
        case Type::String:
        case Type::ExpandString: return isTextual(data);
        // QVariant converts a single string to a list of one, so that case is excluded by hand.
        case Type::MultiString: return data.canConvert<QStringList>() && data.metaType().id() != QMetaType::QString;
        case Type::DWord: return toUnsigned(data, 0xFFFFFFFFull, number);
        case Type::QWord: return toUnsigned(data, ~0ull, number);
        case Type::Binary: return data.metaType().id() == QMetaType::QByteArray;
    }
    return false;
}

RegistryValue RegistryValue::normalised() const {
    quint64 number = 0;
    switch (type) {
        case Type::String:
        case Type::ExpandString: return {type, data.toString()};
        case Type::MultiString: return {type, data.toStringList()};
        case Type::DWord:
            // The result is ignored because isValid has to hold already. Otherwise 4294967296
            // would be cut to 0 by the cast below.
            toUnsigned(data, 0xFFFFFFFFull, number);
            return {type, QVariant::fromValue(static_cast<quint32>(number))};
        case Type::QWord: toUnsigned(data, ~0ull, number); return {type, QVariant::fromValue(number)};
        case Type::Binary: return {type, data.toByteArray()};
    }
    return *this;
}
