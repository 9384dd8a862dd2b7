#include "UnpackedDigests.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

int64_t ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The clock file systems stamp change times with.
int64_t coarseNow() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return ns(t);
}

// How long settle() waits for the clock's tick to pass, at most.
constexpr int kMaxSettleWaits = 50;

}  // namespace

UnpackedDigests& UnpackedDigests::instance() {
    static UnpackedDigests digests;
    return digests;
}

void UnpackedDigests::record(int fd, const Digest& digest) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A file system that stamps whole seconds (no nanoseconds) cannot show
    // a change made in the same second: such a file is never recorded.
    if (st.st_ctim.tv_nsec == 0) return;
    pend(st, digest);
}

int64_t UnpackedDigests::clockNow() { return coarseNow(); }

void UnpackedDigests::moved(const struct stat& before, const struct stat& after, int64_t notBefore) {
    if (before.st_dev != after.st_dev || before.st_ino != after.st_ino || before.st_size != after.st_size ||
        before.st_nlink != after.st_nlink || ns(before.st_mtim) != ns(after.st_mtim) || ns(after.st_mtim) >= notBefore ||
        after.st_ctim.tv_nsec == 0)
        return;
    Digest digest{};
    if (!find(before, &digest)) return;
    pend(after, digest);
}

void UnpackedDigests::pend(const struct stat& st, const Digest& digest) {
    Entry e;
    e.size = int64_t(st.st_size);
    e.mtimeNs = ns(st.st_mtim);
    e.ctimeNs = ns(st.st_ctim);
    e.digest = digest;
    const Key key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    std::lock_guard<std::mutex> lock(m_lock);
    // Past the bound a file is not recorded: its check reads it in full.
    if (m_pending.size() >= kMaxRecords && !m_pending.count(key)) return;
    m_pending[key] = e;
}

void UnpackedDigests::settle() {
    std::map<Key, Entry> pending;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pending.swap(m_pending);
    }
    if (pending.empty()) return;
    int64_t latest = 0;
    for (const auto& [key, e] : pending) latest = std::max(latest, e.ctimeNs);
    // Once the clock is past every recorded change time, any later change
    // of those files gets a later one.
    for (int i = 0; i < kMaxSettleWaits && coarseNow() <= latest; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t now = coarseNow();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [key, e] : pending)
        if (e.ctimeNs < now) keep(key, e);
}

void UnpackedDigests::keep(const Key& key, const Entry& entry) {
    auto old = m_records.find(key);
    if (old != m_records.end()) m_byOrder.erase(old->second.order);
    Entry e = entry;
    e.order = ++m_next;
    m_records[key] = e;
    m_byOrder[e.order] = key;
    while (m_records.size() > kMaxRecords) {
        auto oldest = m_byOrder.begin();
        m_records.erase(oldest->second);
        m_byOrder.erase(oldest);
    }
}

bool UnpackedDigests::find(const struct stat& st, Digest* digest) const {
    if (!S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_records.find(Key{uint64_t(st.st_dev), uint64_t(st.st_ino)});
    if (it == m_records.end()) return false;
    const Entry& e = it->second;
    if (e.size != int64_t(st.st_size) || e.mtimeNs != ns(st.st_mtim) || e.ctimeNs != ns(st.st_ctim)) return false;
    if (digest) *digest = e.digest;
    return true;
}

void UnpackedDigests::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.clear();
    m_byOrder.clear();
    m_pending.clear();
}
