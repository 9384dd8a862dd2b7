#pragma once

#include <QList>
#include <QSet>

// A bounded set of message ids: keeps the last `capacity` ids put in, so a
// peer can make it hold no more than that however many messages go by.
class IPCRecentIds {
public:
    explicit IPCRecentIds(int capacity);

    // Adds id (ids below 0 are ignored); the oldest id goes when full.
    void insert(qint64 id);
    // True when id was held; it is then forgotten.
    bool take(qint64 id);
    int size() const { return static_cast<int>(m_ids.size()); }

private:
    const int m_capacity;
    QSet<qint64> m_ids;
    QList<qint64> m_order;  // oldest first; may name ids already taken
};
