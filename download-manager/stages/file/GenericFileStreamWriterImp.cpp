/*
 * Appends blocks to one file and counts the bytes fully written. That count goes into the
 * checkpoint record, comes back from it, and decides whether the next open starts afresh or
 * continues. A checkpoint has to be loaded before the first write, because that write's open
 * empties the file while the count is 0.
 */
#include "GenericFileStreamWriterImp.h"

#include "BlobIo.h"
#include "StageStatus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

GenericFileStreamWriterImp::GenericFileStreamWriterImp(const std::string& path) : m_path(path) {}

GenericFileStreamWriterImp::~GenericFileStreamWriterImp() {
    close();
    for (int fd : m_checkpointFiles.files) ::close(fd);
}

Stream::CheckpointFiles GenericFileStreamWriterImp::takeCheckpointFiles() {
    // Moving leaves the flag's value behind, so the member is reset by hand and the next record
    // starts empty.
    CheckpointFiles taken = std::move(m_checkpointFiles);
    m_checkpointFiles = CheckpointFiles();
    return taken;
}

void GenericFileStreamWriterImp::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool GenericFileStreamWriterImp::openFile() {
    struct stat st;
    if (stat(m_path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) ::chmod(m_path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (m_recorded == 0 ? O_TRUNC : 0), 0644);
    if (m_fd < 0) return false;
    // With 4096 bytes recorded and 6000 in the file, the last 1904 are cut and writing continues
    // at 4096, so a resume doubles nothing.
    if (m_recorded > 0 && (::ftruncate(m_fd, static_cast<off_t>(m_recorded)) != 0 ||
                           ::lseek(m_fd, static_cast<off_t>(m_recorded), SEEK_SET) < 0)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

int64_t GenericFileStreamWriterImp::write(const void* data, uint32_t count) {
    if (m_status != 0) return -1;
    if (m_fd < 0 && !openFile()) {
        m_status = StageStatus::TarOpenFile;
        return -1;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t w = ::write(m_fd, p + done, count - done);
        if (w <= 0) {
            // An interrupted call is repeated; a result of 0 counts as a failure, so the loop
            // cannot spin.
            if (w < 0 && errno == EINTR) continue;
            m_status = StageStatus::TarWrite;
            return -1;
        }
        done += static_cast<uint32_t>(w);
    }
    // Counted only once the whole block is in: a block that fails halfway enters no record.
    m_recorded += count;
    return count;
}

int64_t GenericFileStreamWriterImp::saveCheckpoint(void* buffer, unsigned* size) {
    const unsigned given = size ? *size : 0;
    if (size) *size = 16;
    if (buffer && given >= 16) {
        // The caller forces the file's bytes to disk before the record counts.
        for (int fd : takeCheckpointFiles().files) ::close(fd);
        // The caller closes what it takes, so it gets a duplicate and m_fd stays open for further
        // writes.
        const int fd = m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0) m_checkpointFiles.files.push_back(fd);
        std::vector<uint8_t> b;
        BlobIo::put<uint32_t>(b, 16);
        BlobIo::put<uint32_t>(b, 0);
        BlobIo::put<uint64_t>(b, m_recorded);
        std::memcpy(buffer, b.data(), 16);
    }
    return 16;
}

bool GenericFileStreamWriterImp::loadCheckpoint(const void* blob, unsigned size) {
    BlobIo::Reader r{static_cast<const uint8_t*>(blob), blob ? size : 0};
    if (r.get<uint32_t>() < 16) return false;
    r.get<uint32_t>();
    const uint64_t recorded = r.get<uint64_t>();
    if (!r.ok) return false;
    // The file must still hold the bytes the record counts.
    struct stat st;
    if (recorded > 0 && (stat(m_path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) < recorded)) {
        m_status = StageStatus::TarOpenFile;
        return false;
    }
    // Makes the next write reopen the file and cut it to the new count.
    close();
    m_recorded = recorded;
    return true;
}
