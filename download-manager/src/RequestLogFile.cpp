/*
 * Reads and changes one log file as a whole document. edit takes the in-process lock, then the
 * file lock, and only then reads, so the change works on the latest content; createIfMissing is an
 * edit that writes the version entry into an empty document.
 */
#include "RequestLogFile.h"

#include "encoding/Utf16Codec.h"
#include "filelock/FileLock.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {
// Recursive because createIfMissing still holds it while it calls edit.
std::recursive_mutex& processLock() {
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace

bool RequestLogFile::exists() const { return QFileInfo(m_path).isFile(); }

IniDocument RequestLogFile::read() const {
    Utf16Codec::Decoded decoded;
    if (!Utf16Codec::readFile(m_path, decoded)) return IniDocument::parse(QString());
    return IniDocument::parse(decoded.text);
}

bool RequestLogFile::edit(const std::function<bool(IniDocument&)>& change, QString* error) const {
    std::lock_guard<std::recursive_mutex> inProcess(processLock());
    FileLock lock = FileLock::lockReplacedFile(m_path);
    if (!lock.isLocked()) {
        if (error) *error = lock.errorString();
        return false;
    }
    IniDocument document = read();
    if (!change(document)) {
        // Taking the lock may have created the file, and a declined change must not leave it
        // behind.
        if (lock.createdFile()) QFile::remove(m_path);
        return true;
    }
    return Utf16Codec::writeFile(m_path, document.serialise(), true, error);
}

bool RequestLogFile::createIfMissing(QString* error) const {
    std::lock_guard<std::recursive_mutex> inProcess(processLock());
    if (exists() && QFileInfo(m_path).size() > 0) return true;
    return edit(
        [](IniDocument& document) {
            // Checked again under the file lock, as another process may have written entries since
            // the size test.
            if (!document.isEmpty()) return false;
            document.setValue(QStringLiteral("Preferences"), QStringLiteral("VERSION"), QStringLiteral("1.2"));
            return true;
        },
        error);
}
