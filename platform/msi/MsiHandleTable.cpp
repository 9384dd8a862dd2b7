#include "msi/MsiHandleTable.h"

#include <QMutexLocker>

MsiHandleTable& MsiHandleTable::instance()
{
    static MsiHandleTable table;
    return table;
}

MsiHandle MsiHandleTable::add(std::shared_ptr<MsiObject> object)
{
    if (!object) return 0;
    QMutexLocker lock(&m_mutex);
    MsiHandle handle = m_next++;
    if (m_next == 0) m_next = 1;  // 2^32 handles later: wrap, skipping 0
    m_objects.insert(handle, std::move(object));
    return handle;
}

std::shared_ptr<MsiObject> MsiHandleTable::get(MsiHandle handle, MsiObject::Kind kind) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_objects.constFind(handle);
    if (it == m_objects.constEnd() || it.value()->kind() != kind) return nullptr;
    return it.value();
}

bool MsiHandleTable::close(MsiHandle handle)
{
    std::shared_ptr<MsiObject> last;  // destroyed outside the lock
    QMutexLocker lock(&m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end()) return false;
    last = std::move(it.value());
    m_objects.erase(it);
    lock.unlock();
    return true;
}

int MsiHandleTable::openCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_objects.size();
}
