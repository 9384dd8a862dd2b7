#pragma once

#include "registry/RegistryValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class RegistryTree;

// The registry of the machine (HKLM) and of the calling user (HKCU), each
// hive one file: <KnownFolders::registryFolder()>/HKLM.json and
// <KnownFolders::userRegistryFolder()>/HKCU.json (format: RegistryTreeJson).
// Key paths use "\" between key names ("SOFTWARE\Melverin\Melverin Quillary");
// names of keys and values compare without regard to case and keep their case.
//
// Views: the 32-bit view, the one the suite's programs see by default, finds
// HKLM\SOFTWARE\... under HKLM\SOFTWARE\WOW6432Node\...; the 64-bit view sees
// the tree as stored (WOW6432Node shows as a subkey of SOFTWARE). HKCU is the
// same in both views.
//
// Every call reads the hive file; every change is a locked read-modify-write
// that replaces the file atomically, so several processes may use a hive at
// once. A damaged hive file makes reads fail with Status::Damaged; the next
// change moves it aside ("<file>.corrupt") with a warning and starts anew.
class Registry {
public:
    enum class Hive { LocalMachine, CurrentUser };
    enum class View { Bits32, Bits64 };
    enum class Status {
        Ok,
        NotFound,         // the key or value does not exist
        WrongType,        // the value exists with another type than asked for
        InvalidArgument,  // a bad key path, value name or data
        Damaged,          // the hive file does not parse (see errorString())
        IoError,          // the hive file cannot be read or written
    };

    explicit Registry(Hive hive, View view = View::Bits32);
    // A hive kept in another file (another account's HKCU, see userHiveFileOf).
    Registry(Hive hive, View view, const QString& hiveFile);

    Hive hive() const { return m_hive; }
    View view() const { return m_view; }
    // The file of this hive.
    QString hiveFile() const;
    static QString hiveFileOf(Hive hive);
    // The HKCU file of the account whose home folder is given.
    static QString userHiveFileOf(const QString& homeFolder);

    // Ok when the key exists ("open"), NotFound when it does not.
    Status openKey(const QString& keyPath) const;
    // Creates the key and its missing parents; Ok also when it existed.
    Status createKey(const QString& keyPath);
    // Deletes the key with all its subkeys and values. The hive's root cannot be deleted.
    Status deleteKey(const QString& keyPath);
    // Subkey names sorted without regard to case; value names in the order written.
    Status subKeyNames(const QString& keyPath, QStringList& names) const;
    Status valueNames(const QString& keyPath, QStringList& names) const;

    // A value ("" names the key's default value).
    Status readValue(const QString& keyPath, const QString& name, RegistryValue& value) const;
    // Writes a value, creating missing keys. InvalidArgument when the data does
    // not fit the type (RegistryValue::isValid).
    Status writeValue(const QString& keyPath, const QString& name, const RegistryValue& value);
    Status deleteValue(const QString& keyPath, const QString& name);

    // Typed reads: WrongType when the value has another type. readString
    // accepts REG_SZ and REG_EXPAND_SZ (returned unexpanded).
    Status readString(const QString& keyPath, const QString& name, QString& text) const;
    Status readMultiString(const QString& keyPath, const QString& name, QStringList& texts) const;
    Status readDWord(const QString& keyPath, const QString& name, quint32& number) const;
    Status readQWord(const QString& keyPath, const QString& name, quint64& number) const;
    Status readBinary(const QString& keyPath, const QString& name, QByteArray& bytes) const;
    Status writeString(const QString& keyPath, const QString& name, const QString& text);
    Status writeDWord(const QString& keyPath, const QString& name, quint32 number);
    Status writeQWord(const QString& keyPath, const QString& name, quint64 number);

    // What went wrong in the last call that did not return Ok, or the notice
    // of a damaged hive file moved aside by the last change; empty otherwise.
    QString errorString() const { return m_error; }

    // "OK", "NOTFOUND", ... for logs.
    static QString statusName(Status status);

private:
    // The stored key names of a path in this view; false for a bad path.
    bool resolve(const QString& keyPath, QStringList& keys) const;
    Status load(RegistryTree& tree) const;
    // Runs edit on the tree under the hive's lock; edit sets dirty when the
    // tree must be written back (only written when edit returns Ok).
    using Edit = std::function<Status(RegistryTree& tree, const QStringList& keys, bool& dirty)>;
    Status change(const QString& keyPath, const Edit& edit);
    // Loads the tree and resolves the path for a read.
    Status prepareRead(const QString& keyPath, RegistryTree& tree, QStringList& keys) const;
    Status fail(Status status, const QString& text) const;
    Status typeChecked(Status status, const QString& keyPath, const QString& name) const;

    Hive m_hive;
    View m_view;
    QString m_hiveFile;  // empty: the hive's usual file, looked up at each call
    mutable QString m_error;
};
