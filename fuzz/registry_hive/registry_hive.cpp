// A registry hive file as any process under the root could leave it: loaded
// into a tree, walked, and written back.
#include "FuzzInput.h"
#include "registry/RegistryHiveFile.h"
#include "registry/RegistryTree.h"

namespace {
void walk(const RegistryTree& tree, QStringList& path, int depth) {
    if (depth > 64) return;
    QStringList names;
    if (tree.valueNames(path, names))
        for (const QString& name : names) {
            RegistryValue value;
            tree.value(path, name, value);
        }
    QStringList keys;
    if (!tree.subKeyNames(path, keys)) return;
    for (const QString& key : keys) {
        path.append(key);
        walk(tree, path, depth + 1);
        path.removeLast();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInput::writeScratch("hive.json", data, size);
    RegistryTree tree;
    QString error;
    if (RegistryHiveFile(path).load(tree, &error) != RegistryHiveFile::LoadResult::Ok) return 0;
    QStringList at;
    walk(tree, at, 0);
    RegistryTree again;
    RegistryTree::fromJson(tree.toJson(), again, &error);
    return 0;
}
