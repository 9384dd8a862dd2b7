/*
 * Takes checkpoint sets one at a time and carries them out on a worker thread that the first
 * submit starts. m_lock guards the flags and the waiting set. One condition variable serves
 * submitters, finishers and the worker alike, so wake-ups use notify_all. The disk work runs with
 * m_lock released, which lets abandon() take effect between two system calls.
 */
#include "CheckpointCommitter.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

CheckpointCommitter::~CheckpointCommitter() {
    // Waiting comes before m_quit, so a set already taken is finished and its descriptors closed
    // before the thread is told to leave.
    finish(false);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::string CheckpointCommitter::fileName(const std::string& dir, int id, const std::string& stage, bool temporary) {
    char name[64];
    // Identifier 7 and stage Http give 00000007_Http.chk, or _tmp_00000007_Http.chk while
    // temporary.
    std::snprintf(name, sizeof name, "%s%08u_", temporary ? "_tmp_" : "", static_cast<unsigned>(id));
    return dir + "/" + name + stage + ".chk";
}

bool CheckpointCommitter::writeDurably(const std::string& path, const std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // The descriptor is closed even after a failed fsync. Empty data leaves done at 0 and counts
    // as a failure.
    return ::close(fd) == 0 && synced && done > 0;
}

void CheckpointCommitter::syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void CheckpointCommitter::closeFiles(Set& set) {
    for (int fd : set.files) ::close(fd);
    set.files.clear();
}

bool CheckpointCommitter::submit(Set set) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return !m_has && !m_busy; });
    if (m_abandon) {
        // The set owns its descriptors, so a refusal has to close them here.
        closeFiles(set);
        return false;
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            closeFiles(set);
            return false;
        }
    }
    m_set = std::move(set);
    m_has = true;
    lock.unlock();
    m_wake.notify_all();
    return true;
}

void CheckpointCommitter::begin() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_abandon = false;
}

void CheckpointCommitter::finish(bool abandonSet) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (abandonSet) m_abandon = true;
    // An abandon outlasts this wait: later sets are refused until begin() clears it.
    m_wake.wait(lock, [this] { return !m_has && !m_busy; });
}

void CheckpointCommitter::abandon() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_abandon = true;
}

bool CheckpointCommitter::abandoned() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_abandon;
}

void CheckpointCommitter::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_has || m_quit; });
        if (!m_has) return;
        Set set = std::move(m_set);
        // Both flags change under one hold of the lock; otherwise a waiter could see neither set
        // and take the commit for done.
        m_has = false;
        m_busy = true;
        lock.unlock();
        commitSet(set);
        closeFiles(set);
        lock.lock();
        m_busy = false;
        m_wake.notify_all();
    }
}

bool CheckpointCommitter::commitSet(Set& set) {
    std::vector<std::string> written;
    auto dropWritten = [&] {
        for (const std::string& path : written) ::unlink(path.c_str());
        return false;
    };
    for (const Record& r : set.records) {
        if (abandoned()) return dropWritten();
        const std::string path = fileName(set.folder, set.id, r.stage, true);
        // Listed before the write, so that a partly written file is removed too.
        written.push_back(path);
        if (!writeDurably(path, r.bytes)) return dropWritten();
    }
    // The unpacked bytes the records count on.
    if (set.wholeFileSystem && !set.files.empty()) {
        if (abandoned() || ::syncfs(set.files.front()) != 0) return dropWritten();
    } else {
        for (int fd : set.files)
            if (abandoned() || ::fdatasync(fd) != 0) return dropWritten();
    }
    if (abandoned()) return dropWritten();
    std::vector<std::string> renamed;
    for (const Record& r : set.records) {
        const std::string to = fileName(set.folder, set.id, r.stage, false);
        // If the second of three renames fails, the first record is unlinked under its final name
        // and the other two under their temporary names.
        if (std::rename(fileName(set.folder, set.id, r.stage, true).c_str(), to.c_str()) != 0) {
            for (const std::string& path : renamed) ::unlink(path.c_str());
            return dropWritten();
        }
        renamed.push_back(to);
    }
    syncFolder(set.folder);
    if (set.commit && set.commit()) return true;
    // Not recorded: the renamed records are of no set the request log names.
    for (const std::string& path : renamed) ::unlink(path.c_str());
    return false;
}
