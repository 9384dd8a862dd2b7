#pragma once

#include "registry/RegistryValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The keys and values of one hive in memory. Names of keys and values compare
// without regard to case and keep the case they were created with. A path is
// a list of key names below the hive's root (empty: the root itself).
class RegistryTree {
public:
    // True when every key of the path exists.
    bool hasKey(const QStringList& path) const;
    // Creates missing keys of the path (the root always exists).
    void createKey(const QStringList& path);
    // Removes a key with everything below it; false when it does not exist.
    // The root cannot be removed.
    bool removeKey(const QStringList& path);

    // Names of the key's subkeys (sorted without regard to case) or values
    // (in the order they were first written); false when the key is missing.
    bool subKeyNames(const QStringList& path, QStringList& names) const;
    bool valueNames(const QStringList& path, QStringList& names) const;

    // A value of a key; false when the key or value is missing.
    bool value(const QStringList& path, const QString& name, RegistryValue& out) const;
    // Sets a value, creating missing keys; a value of the same name is replaced
    // (keeping its name's case and position).
    void setValue(const QStringList& path, const QString& name, const RegistryValue& value);
    // Removes a value; false when the key or value is missing.
    bool removeValue(const QStringList& path, const QString& name);

    // The hive file's JSON text, and back. fromJson returns false with *error
    // when the text is not a hive this code wrote (damaged or foreign).
    QByteArray toJson() const;
    static bool fromJson(const QByteArray& json, RegistryTree& tree, QString* error);

private:
    struct NamedValue {
        QString name;
        RegistryValue value;
    };
    struct Node {
        QString name;
        std::vector<Node> keys;
        std::vector<NamedValue> values;
    };
    static Node* child(Node& node, const QString& name);
    static const Node* child(const Node& node, const QString& name);
    const Node* find(const QStringList& path) const;
    Node* find(const QStringList& path);
    Node& ensure(const QStringList& path);

    friend class RegistryTreeJson;
    Node m_root;
};
