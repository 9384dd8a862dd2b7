#pragma once

#include "registry/RegistryTree.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The hive file format: JSON text
//   {"format": "quillary-registry-hive", "version": 1, "root": <key>}
// where a key is {"name": text, "values": [<value>...], "keys": [<key>...]}
// and a value is {"name": text, "type": "REG_SZ" | "REG_EXPAND_SZ" |
// "REG_MULTI_SZ" | "REG_DWORD" | "REG_QWORD" | "REG_BINARY", "data": ...}
// with data a string, an array of strings, a number (REG_DWORD), a decimal
// string (REG_QWORD, beyond the precision of JSON numbers) or Base64 (REG_BINARY).
class RegistryTreeJson {
public:
    static QByteArray write(const RegistryTree& tree);
    // False with *error when the text is not such a file or breaks its rules
    // (unknown type, bad data, two keys or values whose names differ only in case).
    static bool read(const QByteArray& json, RegistryTree& tree, QString* error);

private:
    using Node = RegistryTree::Node;
    static QJsonObject writeNode(const Node& node);
    static bool readNode(const QJsonObject& object, Node& node, int depth, QString* error);
};
