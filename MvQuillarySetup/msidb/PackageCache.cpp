#include "msidb/PackageCache.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiPackageDigests.h"
#include "msi/MsiPackageProbe.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSharedDatabases.h"
#include "files/FileIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QString>

#include <list>
#include <sys/stat.h>

namespace {

struct Entry {
    QString path;
    FileIdentity identity;
    MsiHandle db = 0;
};

struct Cache {
    QMutex mutex;
    int sessions = 0;
    std::list<Entry> entries;  // most recently used first
};

Cache& cache()
{
    static Cache c;
    return c;
}

// The identity of the regular file at path (links followed, as the open
// follows them); false when there is none.
bool identityOf(const QString& path, FileIdentity& out)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out = FileIdentity::of(st);
    return true;
}

// Closes a kept database (under the cache's lock).
void drop(const Entry& e)
{
    MsiSharedDatabases::withdraw(e.db);
    MsiRecord::closeHandle(e.db);
}

}  // namespace

namespace PackageCache {

void prefetch(const std::vector<std::wstring>& paths)
{
    QStringList files;
    for (const std::wstring& path : paths)
        if (!path.empty()) files << QString::fromStdWString(path);
    MsiPackageProbe::prefetch(files);
}

uint32_t openReadOnly(const std::wstring& path, MsiHandle& db)
{
    db = 0;
    const QString given = QString::fromStdWString(path);
    FileIdentity before;
    if (given.isEmpty() || given.startsWith(QLatin1Char('#')) || !identityOf(given, before))
        return MsiDatabase::open(given, MsiDatabase::OpenMode::ReadOnly, db);
    const QString key = QFileInfo(given).absoluteFilePath();
    Cache& c = cache();
    {
        QMutexLocker lock(&c.mutex);
        if (c.sessions == 0) {
            lock.unlock();
            return MsiDatabase::open(given, MsiDatabase::OpenMode::ReadOnly, db);
        }
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->path != key) continue;
            if (it->identity == before &&
                MsiDatabase::open(MsiDatabase::handleName(it->db), MsiDatabase::OpenMode::ReadOnly, db) == 0) {
                c.entries.splice(c.entries.begin(), c.entries, it);
                return 0;
            }
            drop(*it);
            c.entries.erase(it);
            break;
        }
        // The same file kept under another name (the /proc name of the
        // descriptor the setup holds, or its path): a handle naming this
        // path, so that a session on it has this path's folder as its source.
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->identity != before || MsiDatabase::openAs(it->db, given, db) != 0) continue;
            c.entries.splice(c.entries.begin(), c.entries, it);
            return 0;
        }
    }
    // The first open of this file (probed by the database layer), without
    // the lock: other threads' reads of kept files go on meanwhile.
    const uint32_t r = MsiDatabase::open(given, MsiDatabase::OpenMode::ReadOnly, db);
    if (r != 0) return r;
    // Kept only when the file did not change while it was opened.
    FileIdentity after;
    if (!identityOf(given, after) || after != before) return 0;
    QMutexLocker lock(&c.mutex);
    if (c.sessions == 0) return 0;
    for (const Entry& e : c.entries)
        if (e.path == key) return 0;  // another thread kept it meanwhile
    MsiHandle kept = 0;
    if (MsiDatabase::open(MsiDatabase::handleName(db), MsiDatabase::OpenMode::ReadOnly, kept) != 0) return 0;
    c.entries.push_front({key, before, kept});
    // The installer this setup runs reads the same package: it finds it read.
    MsiSharedDatabases::offer(kept, before);
    while (int(c.entries.size()) > kMaxEntries) {
        drop(c.entries.back());
        c.entries.pop_back();
    }
    return 0;
}

Session::Session()
{
    QMutexLocker lock(&cache().mutex);
    ++cache().sessions;
}

Session::~Session()
{
    bool last = false;
    {
        QMutexLocker lock(&cache().mutex);
        last = --cache().sessions == 0;
    }
    if (last) {
        clear();
        MsiPackageDigests::clear();
    }
}

void clear()
{
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    for (const Entry& e : c.entries) drop(e);
    c.entries.clear();
}

int size()
{
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    return int(c.entries.size());
}

}  // namespace PackageCache
