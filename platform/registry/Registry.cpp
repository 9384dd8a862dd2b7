/*
 * Implements registry calls as operations on a tree loaded from the hive's JSON file. Reads go
 * through prepareRead, which resolves the path and loads a new tree; changes go through change,
 * which runs a callback on the tree inside RegistryHiveFile::update. Both paths share resolve, so
 * the 32-bit redirection applies equally to reading and writing. The typed readers and writers are
 * thin layers over readValue and writeValue. Failure texts are kept in m_error, which prepareRead
 * and change clear before they start.
 */
#include "registry/Registry.h"

#include "registry/RegistryHiveFile.h"
#include "registry/RegistryTree.h"
#include "roots/KnownFolders.h"

#include <QtGlobal>

namespace {

// Applies to each key name in a path, not to the whole path, and counts UTF-16 units: 255 pass,
// 256 make the path invalid.
const int kMaxKeyNameLength = 255;
const int kMaxValueNameLength = 16383;

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

Registry::Registry(Hive hive, View view) : m_hive(hive), m_view(view) {}

Registry::Registry(Hive hive, View view, const QString& hiveFile) : m_hive(hive), m_view(view), m_hiveFile(hiveFile) {}

QString Registry::hiveFileOf(Hive hive) {
    return hive == Hive::LocalMachine ? KnownFolders::registryFolder() + QStringLiteral("/HKLM.json")
                                      : KnownFolders::userRegistryFolder() + QStringLiteral("/HKCU.json");
}

QString Registry::userHiveFileOf(const QString& homeFolder) {
    return KnownFolders::userAppDataOf(homeFolder) + QStringLiteral("/quillary/registry/HKCU.json");
}

QString Registry::hiveFile() const { return m_hiveFile.isEmpty() ? hiveFileOf(m_hive) : m_hiveFile; }

QString Registry::statusName(Status status) {
    switch (status) {
        case Status::Ok: return QStringLiteral("OK");
        case Status::NotFound: return QStringLiteral("NOTFOUND");
        case Status::WrongType: return QStringLiteral("WRONGTYPE");
        case Status::InvalidArgument: return QStringLiteral("INVALIDARGUMENT");
        case Status::Damaged: return QStringLiteral("DAMAGED");
        case Status::IoError: return QStringLiteral("IOERROR");
    }
    return QString();
}

// Records the text and hands the status back, so that a caller can do both in one return
// statement. It is const because reads report failures too, which is why m_error is mutable.
Registry::Status Registry::fail(Status status, const QString& text) const {
    m_error = text;
    return status;
}

bool Registry::resolve(const QString& keyPath, QStringList& keys) const {
    // Leading, trailing and doubled backslashes disappear here. An empty path, or one of
    // backslashes only, gives an empty list, which stands for the hive's root.
    keys = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& key : keys)
        if (key.size() > kMaxKeyNameLength) return false;
    // In the 32-bit view of HKLM, SOFTWARE\Melverin becomes SOFTWARE\WOW6432Node\Melverin, and
    // SOFTWARE alone becomes SOFTWARE\WOW6432Node. A path that already names WOW6432Node as its
    // second key stays as it is, since inserting the name again would point one level too deep.
    const bool redirected = m_hive == Hive::LocalMachine && m_view == View::Bits32 && !keys.isEmpty() &&
                            sameName(keys.first(), QStringLiteral("SOFTWARE")) &&
                            !(keys.size() > 1 && sameName(keys.at(1), QStringLiteral("WOW6432Node")));
    if (redirected) keys.insert(1, QStringLiteral("WOW6432Node"));
    return true;
}

Registry::Status Registry::load(RegistryTree& tree) const {
    QString error;
    switch (RegistryHiveFile(hiveFile()).load(tree, &error)) {
        case RegistryHiveFile::LoadResult::Ok:
        // A hive file that does not exist yet is no error; the lookup in the tree then decides
        // whether a key or value is found.
        case RegistryHiveFile::LoadResult::Missing: return Status::Ok;
        case RegistryHiveFile::LoadResult::Damaged: return fail(Status::Damaged, QStringLiteral("Registry: ") + error);
        case RegistryHiveFile::LoadResult::Unreadable:
            return fail(Status::IoError, QStringLiteral("Registry: ") + error);
    }
    return Status::IoError;
}

// The common route of every change. The callback gets the resolved key names, not keyPath, and
// must set dirty itself; a callback that alters the tree but leaves dirty false loses its change.
Registry::Status Registry::change(const QString& keyPath, const Edit& edit) {
    m_error.clear();
    QStringList keys;
    if (!resolve(keyPath, keys))
        return fail(Status::InvalidArgument, QStringLiteral("Registry: bad key path ") + keyPath);
    Status result = Status::Ok;
    QString error, notice;
    const bool done = RegistryHiveFile(hiveFile())
                          .update(
                              [&](RegistryTree& tree) {
                                  bool dirty = false;
                                  result = edit(tree, keys, dirty);
                                  // The bool only tells update whether to write the tree back; the
                                  // edit's own outcome leaves the lambda through result. A
                                  // NotFound or InvalidArgument edit therefore causes no write
                                  // even if it set dirty.
                                  return result == Status::Ok && dirty;
                              },
                              &error, &notice);
    // Handled before done is checked: if the update also failed, its error replaces the notice in
    // m_error, but the notice has already been logged. After a successful change the status is Ok
    // while errorString() still returns the notice.
    if (!notice.isEmpty()) {
        // The damaged file is kept beside the hive; say so where it is seen.
        qWarning("Registry::change: %s", qPrintable(notice));
        m_error = QStringLiteral("Registry: ") + notice;
    }
    if (!done) return fail(Status::IoError, QStringLiteral("Registry: ") + error);
    return result;
}

Registry::Status Registry::prepareRead(const QString& keyPath, RegistryTree& tree, QStringList& keys) const {
    m_error.clear();
    if (!resolve(keyPath, keys))
        return fail(Status::InvalidArgument, QStringLiteral("Registry: bad key path ") + keyPath);
    return load(tree);
}

Registry::Status Registry::openKey(const QString& keyPath) const {
    RegistryTree tree;
    QStringList keys;
    const Status status = prepareRead(keyPath, tree, keys);
    if (status != Status::Ok) return status;
    return tree.hasKey(keys) ? Status::Ok : Status::NotFound;
}

Registry::Status Registry::createKey(const QString& keyPath) {
    return change(keyPath, [](RegistryTree& tree, const QStringList& keys, bool& dirty) {
        // An existing key leaves dirty false, so creating it again does not rewrite the hive file.
        dirty = !tree.hasKey(keys);
        if (dirty) tree.createKey(keys);
        return Status::Ok;
    });
}

Registry::Status Registry::deleteKey(const QString& keyPath) {
    return change(keyPath, [this, &keyPath](RegistryTree& tree, const QStringList& keys, bool& dirty) {
        // Tests the resolved list, so a path of backslashes only is refused as well. Deleting
        // SOFTWARE through the 32-bit view of HKLM arrives here as SOFTWARE, WOW6432Node and
        // leaves the 64-bit part in place.
        if (keys.isEmpty())
            return fail(Status::InvalidArgument, QStringLiteral("Registry: the hive's root cannot be deleted"));
        dirty = tree.removeKey(keys);
        return dirty ? Status::Ok : fail(Status::NotFound, QStringLiteral("Registry: no key ") + keyPath);
    });
}

Registry::Status Registry::subKeyNames(const QString& keyPath, QStringList& names) const {
    RegistryTree tree;
    QStringList keys;
    const Status status = prepareRead(keyPath, tree, keys);
    if (status != Status::Ok) return status;
    return tree.subKeyNames(keys, names) ? Status::Ok
                                         : fail(Status::NotFound, QStringLiteral("Registry: no key ") + keyPath);
}

// Each call loads the file again, so names listed here may be gone by the time a later readValue
// asks for them; callers must expect NotFound.
Registry::Status Registry::valueNames(const QString& keyPath, QStringList& names) const {
    RegistryTree tree;
    QStringList keys;
    const Status status = prepareRead(keyPath, tree, keys);
    if (status != Status::Ok) return status;
    return tree.valueNames(keys, names) ? Status::Ok
                                        : fail(Status::NotFound, QStringLiteral("Registry: no key ") + keyPath);
}

Registry::Status Registry::readValue(const QString& keyPath, const QString& name, RegistryValue& value) const {
    RegistryTree tree;
    QStringList keys;
    const Status status = prepareRead(keyPath, tree, keys);
    if (status != Status::Ok) return status;
    if (tree.value(keys, name, value)) return Status::Ok;
    return fail(Status::NotFound, QStringLiteral("Registry: no value \"%1\" in %2").arg(name, keyPath));
}

Registry::Status Registry::writeValue(const QString& keyPath, const QString& name, const RegistryValue& value) {
    // Checked before change is entered, so bad input never touches the hive file. The message
    // quotes at most 64 characters of a name that may be far too long.
    if (name.size() > kMaxValueNameLength || !value.isValid())
        return fail(Status::InvalidArgument,
                    QStringLiteral("Registry: bad value \"%1\" for %2").arg(name.left(64), keyPath));
    // Normalised before the comparison below, so that the stored value is compared with the form
    // that would be written.
    const RegistryValue stored = value.normalised();
    return change(keyPath, [&](RegistryTree& tree, const QStringList& keys, bool& dirty) {
        RegistryValue current;
        // Writing a value equal to the stored one leaves dirty false and spares the rewrite; a
        // missing key or value counts as different.
        dirty = !(tree.value(keys, name, current) && current == stored);
        if (dirty) tree.setValue(keys, name, stored);
        return Status::Ok;
    });
}

Registry::Status Registry::deleteValue(const QString& keyPath, const QString& name) {
    return change(keyPath, [&](RegistryTree& tree, const QStringList& keys, bool& dirty) {
        dirty = tree.removeValue(keys, name);
        return dirty ? Status::Ok
                     : fail(Status::NotFound, QStringLiteral("Registry: no value \"%1\" in %2").arg(name, keyPath));
    });
}

// Typed access over readValue / writeValue.
namespace {

// Assigns out only when the stored type is in accepted, so on any other result the caller's
// variable keeps what it held. Being a free function, it cannot call the private fail and returns
// a bare WrongType, which typeChecked then gives its text.
template <typename T>
Registry::Status readTyped(const Registry& registry, const QString& keyPath, const QString& name,
                           std::initializer_list<RegistryValue::Type> accepted, T& out) {
    RegistryValue value;
    const Registry::Status status = registry.readValue(keyPath, name, value);
    if (status != Registry::Status::Ok) return status;
    for (const RegistryValue::Type type : accepted) {
        if (value.type == type) {
            out = value.data.value<T>();
            return Registry::Status::Ok;
        }
    }
    return Registry::Status::WrongType;
}

}  // namespace

Registry::Status Registry::readString(const QString& keyPath, const QString& name, QString& text) const {
    // Both string types are accepted and the caller is not told which one was stored; code that
    // needs to know must use readValue.
    return typeChecked(
        readTyped(*this, keyPath, name, {RegistryValue::Type::String, RegistryValue::Type::ExpandString}, text),
        keyPath, name);
}

Registry::Status Registry::readMultiString(const QString& keyPath, const QString& name, QStringList& texts) const {
    return typeChecked(readTyped(*this, keyPath, name, {RegistryValue::Type::MultiString}, texts), keyPath, name);
}

Registry::Status Registry::readDWord(const QString& keyPath, const QString& name, quint32& number) const {
    return typeChecked(readTyped(*this, keyPath, name, {RegistryValue::Type::DWord}, number), keyPath, name);
}

Registry::Status Registry::readQWord(const QString& keyPath, const QString& name, quint64& number) const {
    return typeChecked(readTyped(*this, keyPath, name, {RegistryValue::Type::QWord}, number), keyPath, name);
}

Registry::Status Registry::readBinary(const QString& keyPath, const QString& name, QByteArray& bytes) const {
    return typeChecked(readTyped(*this, keyPath, name, {RegistryValue::Type::Binary}, bytes), keyPath, name);
}

Registry::Status Registry::writeString(const QString& keyPath, const QString& name, const QString& text) {
    return writeValue(keyPath, name, RegistryValue::string(text));
}

Registry::Status Registry::writeDWord(const QString& keyPath, const QString& name, quint32 number) {
    return writeValue(keyPath, name, RegistryValue::dword(number));
}

Registry::Status Registry::writeQWord(const QString& keyPath, const QString& name, quint64 number) {
    return writeValue(keyPath, name, RegistryValue::qword(number));
}

// Only WrongType still lacks a text at this point. Other failures were described by readValue, so
// they pass through with m_error unchanged.
Registry::Status Registry::typeChecked(Status status, const QString& keyPath, const QString& name) const {
    if (status != Status::WrongType) return status;
    return fail(status, QStringLiteral("Registry: value \"%1\" in %2 has another type").arg(name, keyPath));
}
