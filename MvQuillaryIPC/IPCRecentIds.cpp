#include "IPCRecentIds.h"

IPCRecentIds::IPCRecentIds(int capacity) : m_capacity(qMax(1, capacity)) {}

void IPCRecentIds::insert(qint64 id) {
    if (id < 0 || m_ids.contains(id)) return;
    m_ids.insert(id);
    m_order.append(id);
    while (m_ids.size() > m_capacity && !m_order.isEmpty()) m_ids.remove(m_order.takeFirst());
    // Taken ids leave their place in the order behind; it is trimmed so it
    // stays within twice the capacity.
    if (m_order.size() > 2 * m_capacity) {
        QList<qint64> kept;
        for (qint64 held : std::as_const(m_order))
            if (m_ids.contains(held)) kept.append(held);
        m_order = kept;
    }
}

bool IPCRecentIds::take(qint64 id) { return id >= 0 && m_ids.remove(id); }
