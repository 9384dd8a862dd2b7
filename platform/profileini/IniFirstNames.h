#pragma once

#include "profileini/IniLine.h"
#include "profileini/IniNameSeed.h"

#include <QStringView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

// The first occurrences of names (compared as IniLine::sameName compares
// them), by the index the caller gave each one: open addressing in one table
// of at least twice the number of names, each slot holding the name's hash
// and index (the names themselves are the caller's: nameAt(index) gives one
// back for the rare full comparison). Names are handed in batches whose slots
// are prefetched first, so a table larger than the cache costs one memory
// round trip a batch, not a name. The hash is keyed by a seed (the process's
// own unless a test gives one): the names come from files, and with a fixed
// hash a file of names sharing its low bits would make every name walk past
// all the earlier ones.
template <typename NameAt>
class IniFirstNames {
public:
    static constexpr int kBatch = 16;

    IniFirstNames(qsizetype expected, NameAt nameAt, const IniNameSeed& seed = IniNameSeed::process())
        : m_nameAt(nameAt), m_seed(seed) {
        reserve(expected);
    }
    // Makes room for expected names in all without growing again.
    void reserve(qsizetype expected) {
        size_t size = 16;
        while (size < size_t(expected) * 2) size *= 2;
        if (size > m_slots.size()) resize(size);
    }
    // Forgets every name (queued ones too); the table keeps its size.
    void clear() {
        m_slots.assign(m_slots.size(), Slot{});
        m_used = 0;
        m_count = 0;
    }
    // Queues a name; accept(k) is called, in order, for each queued name k
    // (0-based within the batch) that no earlier name equals. The caller
    // keeps the queued names until the batch is flushed.
    template <typename Accept>
    void add(QStringView name, Accept accept) {
        m_pending[m_count] = Pending{name, IniLine::nameHash(name, m_seed)};
        prefetch(&m_slots[m_pending[m_count].hash & m_mask]);
        if (++m_count == kBatch) flush(accept);
    }
    template <typename Accept>
    void flush(Accept accept) {
        for (int k = 0; k < m_count; ++k)
            if (insert(m_pending[k].name, m_pending[k].hash)) accept(k);
        m_count = 0;
    }
    int pending() const { return m_count; }
    // How far the farthest name in the table lies from the slot its hash
    // names (0 when every name is in its own slot): the most slots a look-up
    // of a name the table holds walks past. For tests and diagnostics; it
    // reads the whole table.
    size_t longestProbe() const {
        size_t longest = 0;
        for (size_t at = 0; at < m_slots.size(); ++at)
            if (m_slots[at].index >= 0) longest = std::max(longest, (at - (m_slots[at].hash & m_mask)) & m_mask);
        return longest;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        int index = -1;  // the name's index, -1 for a free slot
    };
    struct Pending {
        QStringView name;
        uint32_t hash = 0;
    };
    static void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(address);
#elif defined(_MSC_VER)
        _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
        (void)address;
#endif
    }
    bool insert(QStringView name, uint32_t hash) {
        if (size_t(m_used + 1) * 2 > m_slots.size()) resize(m_slots.size() * 2);
        size_t at = hash & m_mask;
        // Only a name of the same hash is read.
        for (; m_slots[at].index >= 0; at = (at + 1) & m_mask)
            if (m_slots[at].hash == hash && IniLine::sameName(m_nameAt(m_slots[at].index), name)) return false;
        m_slots[at] = Slot{hash, m_used++};
        return true;
    }
    // Moves the slots into a table of size slots (a power of two); the
    // prefetched slots of queued names are only hints, so they may move.
    void resize(size_t size) {
        std::vector<Slot> old(size);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.index < 0) continue;
            size_t at = slot.hash & m_mask;
            while (m_slots[at].index >= 0) at = (at + 1) & m_mask;
            m_slots[at] = slot;
        }
    }
    NameAt m_nameAt;
    IniNameSeed m_seed;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    int m_used = 0;
    Pending m_pending[kBatch];
    int m_count = 0;
};

template <typename NameAt>
IniFirstNames<NameAt> iniFirstNames(qsizetype expected, NameAt nameAt, const IniNameSeed& seed = IniNameSeed::process()) {
    return IniFirstNames<NameAt>(expected, nameAt, seed);
}
