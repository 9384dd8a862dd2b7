/*
 * Keeps a hive as nested vectors of nodes, searched linearly by name without regard to case.
 * Look-ups go through find, which stops at the first missing key, while createKey and setValue go
 * through ensure, which fills the gaps. JSON conversion is handed to RegistryTreeJson, which
 * reaches the root node as a friend. Nodes are held by value, so adding or removing a key can
 * invalidate pointers to its siblings and what lies below them.
 */
#include "registry/RegistryTree.h"

#include "registry/RegistryTreeJson.h"

#include <algorithm>

namespace {

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

RegistryTree::Node* RegistryTree::child(Node& node, const QString& name) {
    for (Node& key : node.keys)
        if (sameName(key.name, name)) return &key;
    return nullptr;
}

const RegistryTree::Node* RegistryTree::child(const Node& node, const QString& name) {
    for (const Node& key : node.keys)
        if (sameName(key.name, name)) return &key;
    return nullptr;
}

const RegistryTree::Node* RegistryTree::find(const QStringList& path) const {
    const Node* node = &m_root;
    for (const QString& name : path) {
        node = child(*node, name);
        if (!node) return nullptr;
    }
    return node;
}

RegistryTree::Node* RegistryTree::find(const QStringList& path) {
    Node* node = &m_root;
    for (const QString& name : path) {
        node = child(*node, name);
        if (!node) return nullptr;
    }
    return node;
}

// Walks down from the root and adds what is missing, so with only "A" present the path A, B, C
// adds B and then C. The returned reference holds until a key is added to or removed from a list
// on that path.
RegistryTree::Node& RegistryTree::ensure(const QStringList& path) {
    Node* node = &m_root;
    for (const QString& name : path) {
        Node* next = child(*node, name);
        if (!next) {
            node->keys.push_back(Node{name, {}, {}});
            // The pointer is taken after push_back, which may have moved the whole vector.
            next = &node->keys.back();
        }
        node = next;
    }
    return *node;
}

bool RegistryTree::hasKey(const QStringList& path) const { return find(path) != nullptr; }

void RegistryTree::createKey(const QStringList& path) { ensure(path); }

bool RegistryTree::removeKey(const QStringList& path) {
    // Without this check an empty path would reach path.last(), which needs a non-empty list.
    if (path.isEmpty()) return false;
    // For the path A, B, C this finds B, because a key has to be erased from its parent's list.
    Node* parent = find(path.mid(0, path.size() - 1));
    if (!parent) return false;
    const auto it = std::find_if(parent->keys.begin(), parent->keys.end(),
                                 [&path](const Node& key) { return sameName(key.name, path.last()); });
    if (it == parent->keys.end()) return false;
    parent->keys.erase(it);
    return true;
}

bool RegistryTree::subKeyNames(const QStringList& path, QStringList& names) const {
    const Node* node = find(path);
    if (!node) return false;
    // Clearing waits until the key is found, so a false return leaves the caller's list as it was.
    names.clear();
    for (const Node& key : node->keys) names.append(key.name);
    // This sorts the copied names; the nodes themselves stay in the order they were created.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return true;
}

bool RegistryTree::valueNames(const QStringList& path, QStringList& names) const {
    const Node* node = find(path);
    if (!node) return false;
    names.clear();
    for (const NamedValue& value : node->values) names.append(value.name);
    return true;
}

bool RegistryTree::value(const QStringList& path, const QString& name, RegistryValue& out) const {
    const Node* node = find(path);
    if (!node) return false;
    for (const NamedValue& value : node->values) {
        if (sameName(value.name, name)) {
            out = value.value;
            return true;
        }
    }
    return false;
}

void RegistryTree::setValue(const QStringList& path, const QString& name, const RegistryValue& value) {
    Node& node = ensure(path);
    for (NamedValue& existing : node.values) {
        if (sameName(existing.name, name)) {
            // Assigning just the data keeps the first spelling of the name and its place in the
            // list.
            existing.value = value;
            return;
        }
    }
    node.values.push_back(NamedValue{name, value});
}

bool RegistryTree::removeValue(const QStringList& path, const QString& name) {
    Node* node = find(path);
    if (!node) return false;
    const auto it = std::find_if(node->values.begin(), node->values.end(),
                                 [&name](const NamedValue& value) { return sameName(value.name, name); });
    if (it == node->values.end()) return false;
    node->values.erase(it);
    return true;
}

QByteArray RegistryTree::toJson() const { return RegistryTreeJson::write(*this); }

bool RegistryTree::fromJson(const QByteArray& json, RegistryTree& tree, QString* error) {
    return RegistryTreeJson::read(json, tree, error);
}
