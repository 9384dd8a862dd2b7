#include "msi/MsiPackageDigests.h"

#include "files/FileIdentity.h"
#include "files/FileOwnership.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <thread>
#include <unistd.h>

namespace {

enum class State { Waiting, Reading, Done, Failed };

struct Entry {
    uint64_t id = 0;
    FileIdentity identity;
    int fd = -1;  // held while waiting; the reader takes it over
    State state = State::Waiting;
    QString digest;
};

bool identityOf(int fd, FileIdentity& out)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    out = FileIdentity::of(info);
    return true;
}

class Registry {
public:
    ~Registry()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        dropAll(lock);
    }

    void start(int fd)
    {
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !FileOwnership::writableOnlyByRootOrCaller(info)) return;
        const FileIdentity identity = FileIdentity::of(info);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        for (const Entry& e : m_entries)
            if (e.identity == identity && e.state != State::Failed) return;
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return;
        Entry entry;
        entry.id = ++m_lastId;
        entry.identity = identity;
        entry.fd = own;
        m_entries.push_back(std::move(entry));
        trim();
        if (!m_reading) {
            // The last reader has left the lock for good: it only returns.
            if (m_reader.joinable()) m_reader.join();
            m_reading = true;
            m_abort = false;
            m_reader = std::thread([this] { readAll(); });
        }
        m_changed.notify_all();
    }

    QString take(int fd, const std::atomic<bool>& stop)
    {
        FileIdentity identity;
        if (!identityOf(fd, identity)) return QString();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            Entry* entry = find(identity);
            if (!entry || stop) return QString();
            if (entry->state == State::Done) return entry->digest;
            if (entry->state == State::Failed) return QString();
            if (entry->state == State::Waiting) {
                // Not reached by the reader yet: read here, now.
                read(*entry, lock, stop);
                continue;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    void clear()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        dropAll(lock);
    }

private:
    Entry* find(const FileIdentity& identity)
    {
        for (Entry& e : m_entries)
            if (e.identity == identity) return &e;
        return nullptr;
    }

    Entry* byId(uint64_t id)
    {
        for (Entry& e : m_entries)
            if (e.id == id) return &e;
        return nullptr;
    }

    // Drops the oldest files past kMaxFiles (one being read is left to its
    // reader, which finds it gone).
    void trim()
    {
        while (int(m_entries.size()) > MsiPackageDigests::kMaxFiles) {
            if (m_entries.front().fd >= 0) ::close(m_entries.front().fd);
            m_entries.pop_front();
        }
    }

    // Reads entry (lock held on entry and on return; released meanwhile).
    void read(Entry& entry, std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop)
    {
        const uint64_t id = entry.id;
        const FileIdentity before = entry.identity;
        const int fd = entry.fd;
        entry.fd = -1;
        entry.state = State::Reading;
        lock.unlock();
        QString digest = MsiPackageDigests::sha256(fd, qint64(before.size), stop);
        FileIdentity after;
        if (!identityOf(fd, after) || after != before) digest.clear();
        ::close(fd);
        lock.lock();
        if (Entry* e = byId(id)) {
            e->state = digest.isEmpty() ? State::Failed : State::Done;
            e->digest = digest;
        }
        m_changed.notify_all();
    }

    void readAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            auto next = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.state == State::Waiting; });
            if (next == m_entries.end() || m_abort) break;
            read(*next, lock, m_abort);
        }
        m_reading = false;
    }

    void dropAll(std::unique_lock<std::mutex>& lock)
    {
        m_abort = true;
        for (const Entry& e : m_entries)
            if (e.fd >= 0) ::close(e.fd);
        m_entries.clear();
        m_changed.notify_all();
        std::thread reader = std::move(m_reader);
        lock.unlock();
        if (reader.joinable()) reader.join();
        lock.lock();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_entries;
    std::thread m_reader;
    bool m_reading = false;
    bool m_stopping = false;
    std::atomic<bool> m_abort{false};
    uint64_t m_lastId = 0;
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

namespace MsiPackageDigests {

void start(int fd) { registry().start(fd); }

QString take(int fd, const std::atomic<bool>& stop) { return registry().take(fd, stop); }

void clear() { registry().clear(); }

QString sha256(int fd, qint64 size, const std::atomic<bool>& stop)
{
    // Read in pieces that stay in the processor's cache (faulting in a
    // mapping of the whole file page by page costs more than the copy).
    constexpr size_t chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (qint64 at = 0; ok && at < size && !stop;) {
        const ssize_t got = ::pread(fd, buffer.get(), size_t(std::min<qint64>(qint64(chunk), size - at)), at);
        if (got < 0 && errno == EINTR) continue;
        ok = got > 0 && EVP_DigestUpdate(context, buffer.get(), size_t(got));
        at += got > 0 ? got : 0;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && !stop && EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return ok ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()) : QString();
}

}  // namespace MsiPackageDigests
