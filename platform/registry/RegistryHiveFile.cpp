/*
 * Loads a hive file into a RegistryTree and writes changed trees back whole. A load takes no lock
 * and sorts its outcome into four results. An update takes the lock before it loads, so the
 * callback works on the latest tree, and keeps the lock object in scope until the write is done.
 * Damage is handled there alone: a plain load reports it and leaves the file where it is.
 */
#include "registry/RegistryHiveFile.h"

#include "encoding/Utf16Codec.h"
#include "filelock/FileLock.h"

#include <QFile>
#include <QFileInfo>

namespace {

void setText(QString* target, const QString& text) {
    if (target) *target = text;
}

}  // namespace

RegistryHiveFile::LoadResult RegistryHiveFile::load(RegistryTree& tree, QString* error) const {
    QFile file(m_path);
    if (!file.exists()) {
        tree = RegistryTree();
        return LoadResult::Missing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        setText(error, QStringLiteral("the hive file %1 cannot be read: %2").arg(m_path, file.errorString()));
        return LoadResult::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure itself, so a read that broke off shows up here. Without this
    // check the partial text would count as damaged and update would move an intact file aside.
    if (file.error() != QFileDevice::NoError) {
        setText(error, QStringLiteral("the hive file %1 cannot be read: %2").arg(m_path, file.errorString()));
        return LoadResult::Unreadable;
    }
    if (bytes.trimmed().isEmpty()) {
        tree = RegistryTree();
        return LoadResult::Missing;
    }
    QString why;
    if (!RegistryTree::fromJson(bytes, tree, &why)) {
        setText(error, QStringLiteral("the hive file %1 is damaged: %2").arg(m_path, why));
        return LoadResult::Damaged;
    }
    return LoadResult::Ok;
}

bool RegistryHiveFile::moveAside(QString* movedTo, QString* error) const {
    QString target = m_path + QStringLiteral(".corrupt");
    // With ".corrupt" and ".corrupt.1" taken, n goes to 2 and ".corrupt.2" is used, so earlier
    // copies survive.
    for (int n = 1; QFileInfo::exists(target); ++n) target = m_path + QStringLiteral(".corrupt.%1").arg(n);
    if (!QFile::rename(m_path, target)) {
        setText(error, QStringLiteral("the damaged hive file %1 cannot be moved aside").arg(m_path));
        return false;
    }
    setText(movedTo, target);
    return true;
}

bool RegistryHiveFile::update(const std::function<bool(RegistryTree&)>& change, QString* error, QString* notice) {
    FileLock lock = FileLock::lockFile(m_path + QStringLiteral(".lock"));
    if (!lock.isLocked()) {
        setText(error, lock.errorString());
        return false;
    }
    RegistryTree tree;
    QString loadError;
    switch (load(tree, &loadError)) {
        case LoadResult::Ok:
        case LoadResult::Missing: break;
        // The content may still be intact, so starting from an empty tree here would overwrite
        // good data.
        case LoadResult::Unreadable: setText(error, loadError); return false;
        case LoadResult::Damaged: {
            QString movedTo;
            if (!moveAside(&movedTo, error)) return false;
            setText(notice, QStringLiteral("%1; it was moved to %2 and the hive starts empty").arg(loadError, movedTo));
            tree = RegistryTree();
            break;
        }
    }
    // Returning false from the callback is a success without a write.
    if (!change(tree)) return true;
    QString writeError;
    if (!Utf16Codec::writeBytesAtomically(m_path, tree.toJson(), &writeError)) {
        setText(error, writeError);
        return false;
    }
    return true;
}
