#include "msi/MsiSharedDatabases.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"

#include <QMutex>

#include <deque>

namespace {

struct Offer {
    MsiHandle given = 0;  // the offerer's handle, for withdraw
    MsiHandle kept = 0;   // the handle kept here
    FileIdentity file;
};

struct Offers {
    QMutex mutex;
    std::deque<Offer> list;  // oldest first
};

Offers& offers()
{
    static Offers o;
    return o;
}

}  // namespace

namespace MsiSharedDatabases {

void offer(MsiHandle db, const FileIdentity& file)
{
    MsiHandle kept = 0;
    if (!MsiDatabase::isReadOnly(db) || MsiDatabase::open(MsiDatabase::handleName(db), MsiDatabase::OpenMode::ReadOnly, kept) != 0) return;
    Offers& o = offers();
    QMutexLocker lock(&o.mutex);
    o.list.push_back({db, kept, file});
    while (int(o.list.size()) > kMaxOffers) {
        MsiRecord::closeHandle(o.list.front().kept);
        o.list.pop_front();
    }
}

void withdraw(MsiHandle db)
{
    Offers& o = offers();
    QMutexLocker lock(&o.mutex);
    for (auto it = o.list.begin(); it != o.list.end();) {
        if (it->given != db) {
            ++it;
            continue;
        }
        MsiRecord::closeHandle(it->kept);
        it = o.list.erase(it);
    }
}

MsiHandle find(const FileIdentity& file, const QString& path)
{
    Offers& o = offers();
    QMutexLocker lock(&o.mutex);
    for (auto it = o.list.rbegin(); it != o.list.rend(); ++it) {
        MsiHandle out = 0;
        if (it->file == file && MsiDatabase::openAs(it->kept, path, out) == 0) return out;
    }
    return 0;
}

int size()
{
    Offers& o = offers();
    QMutexLocker lock(&o.mutex);
    return int(o.list.size());
}

}  // namespace MsiSharedDatabases
