#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

// One registry value: its type (the Windows type numbers, which reach files
// and peers: never renumber) and its data, held as
//   String, ExpandString: QString      MultiString: QStringList
//   DWord: quint32   QWord: quint64    Binary: QByteArray
struct RegistryValue {
    enum class Type : uint32_t {
        String = 1,        // REG_SZ
        ExpandString = 2,  // REG_EXPAND_SZ (stored unexpanded)
        Binary = 3,        // REG_BINARY
        DWord = 4,         // REG_DWORD
        MultiString = 7,   // REG_MULTI_SZ
        QWord = 11,        // REG_QWORD
    };

    Type type = Type::String;
    QVariant data;

    static RegistryValue string(const QString& text) { return {Type::String, text}; }
    static RegistryValue expandString(const QString& text) { return {Type::ExpandString, text}; }
    static RegistryValue multiString(const QStringList& texts) { return {Type::MultiString, texts}; }
    static RegistryValue dword(quint32 number) { return {Type::DWord, QVariant::fromValue(number)}; }
    static RegistryValue qword(quint64 number) { return {Type::QWord, QVariant::fromValue(number)}; }
    static RegistryValue binary(const QByteArray& bytes) { return {Type::Binary, bytes}; }

    // "REG_SZ", "REG_DWORD", ...; empty for a number that is no known type.
    static QString typeName(Type type);
    // The type of a name as typeName gives it; false when unknown.
    static bool typeFromName(const QString& name, Type& type);
    // True when data can be held as the type (a number in range, a list, ...).
    bool isValid() const;
    // data converted to the type's form; only meaningful when isValid().
    RegistryValue normalised() const;

    bool operator==(const RegistryValue& other) const { return type == other.type && data == other.data; }
};
