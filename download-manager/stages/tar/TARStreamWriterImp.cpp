#include "TARStreamWriterImp.h"

#include "BlobIo.h"
#include "SafePath.h"
#include "StageStatus.h"
#include "TarHeader.h"
#include "UnpackedDigests.h"

#include <openssl/evp.h>

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The process's file creation mask as the kernel reports it (read, never
// set: setting it to read it would race with other threads creating files);
// all bits when it cannot be read, so that modes are always set afterwards.
mode_t readCreationMask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return 0777;
    char line[256];
    unsigned mask = 0777;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

// A name from the archive, checked to be valid UTF-8.
bool validUtf8(const std::string& s) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(QByteArrayView(s.data(), static_cast<qsizetype>(s.size()))));
    return !decoder.hasError();
}

void putLinks(std::vector<uint8_t>& b, const std::map<std::string, std::pair<std::string, int64_t>>& links) {
    std::vector<uint8_t> list;
    for (const auto& [link, target] : links) {
        BlobIo::putText(list, link);
        BlobIo::putText(list, target.first);
        BlobIo::put<int64_t>(list, target.second);
    }
    BlobIo::put<uint32_t>(b, static_cast<uint32_t>(list.size()));
    b.insert(b.end(), list.begin(), list.end());
}

bool getLinks(BlobIo::Reader& r, std::map<std::string, std::pair<std::string, int64_t>>& links) {
    const uint32_t size = r.get<uint32_t>();
    const uint8_t* p = r.bytes(size);
    if (!p) return false;
    BlobIo::Reader list{p, size};
    while (list.ok && list.left > 0) {
        std::string link = list.text();
        std::string target = list.text();
        const int64_t time = list.get<int64_t>();
        if (list.ok) links[link] = {target, time};
    }
    return list.ok;
}

}  // namespace

TARStreamWriterImp::TARStreamWriterImp() : m_hash(EVP_MD_CTX_new()), m_creationMask(readCreationMask()) {}

TARStreamWriterImp::~TARStreamWriterImp() {
    close();
    for (int fd : m_checkpointFiles.files) ::close(fd);
    for (int fd : m_endedFiles) ::close(fd);
    EVP_MD_CTX_free(m_hash);
}

void TARStreamWriterImp::keepEnded(int fd) {
    // A file ended since the last record stays open, so that the next
    // record can have its bytes forced to disk; past kMaxEndedFiles the
    // latest one stands for its whole file system.
    if (m_endedFiles.size() >= kMaxEndedFiles) {
        ::close(m_endedFiles.back());
        m_endedFiles.back() = fd;
        m_endedOverflow = true;
        return;
    }
    m_endedFiles.push_back(fd);
}

Stream::CheckpointFiles TARStreamWriterImp::takeCheckpointFiles() {
    CheckpointFiles taken = std::move(m_checkpointFiles);
    m_checkpointFiles = CheckpointFiles();
    return taken;
}

bool TARStreamWriterImp::fail(uint32_t status) {
    m_status = status;
    return false;
}

bool TARStreamWriterImp::finish() {
    if (m_status != 0) return false;
    if (m_fd < 0 && m_skipRecords == 0 && !m_longNamePending && !m_longLinkPending && m_endRecords >= 2) return true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        DestTree::Parts folder;
        std::string leaf;
        if (m_tree.isOpen() && m_tree.resolveEntry(m_outputPath, &folder, &leaf)) {
            const int dir = m_tree.openFolder(folder, false);
            if (dir >= 0) {
                ::unlinkat(dir, leaf.c_str(), 0);
                ::close(dir);
            }
            m_tree.changed();
        }
    }
    m_status = StageStatus::TarTruncated;
    endEntry();
    return false;
}

void TARStreamWriterImp::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_mtime = 0;
    m_mode = 0;
    m_hardLinks.clear();
    m_symLinks.clear();
    endEntry();
}

void TARStreamWriterImp::close() {
    endEntry();
    makeRecordedLinks();
    UnpackedDigests::instance().settle();
}

int64_t TARStreamWriterImp::write(const void* data, uint32_t count) {
    m_linkBytes = 0;
    m_fileBytes = 0;
    if (m_status != 0) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t n = count;
    if (m_partialFill > 0) {
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(512 - m_partialFill, n));
        std::memcpy(m_partial + m_partialFill, p, k);
        m_partialFill += k;
        p += k;
        n -= k;
        if (m_partialFill == 512) {
            m_partialFill = 0;
            if (!processRun(m_partial, 512)) return -1;
        }
    }
    const uint64_t whole = n / 512 * 512;
    if (!processRun(p, whole)) return -1;
    std::memcpy(m_partial + m_partialFill, p + whole, n - whole);
    m_partialFill += static_cast<uint32_t>(n - whole);
    return m_fileBytes + m_linkBytes;
}

bool TARStreamWriterImp::processRun(const uint8_t* p, uint64_t len) {
    while (len > 0) {
        if (m_fd >= 0 || m_skipRecords > 0) {
            uint64_t records;
            if (m_fd >= 0) {
                const uint64_t want = std::min(m_entrySize - 512 * m_recordsWritten, len);
                uint64_t done = 0;
                while (done < want) {
                    const ssize_t w = ::write(m_fd, p + done, static_cast<size_t>(want - done));
                    if (w <= 0) {
                        if (w < 0 && errno == EINTR) continue;
                        return fail(StageStatus::TarWrite);
                    }
                    done += static_cast<uint64_t>(w);
                }
                if (m_hashing && EVP_DigestUpdate(m_hash, p, static_cast<size_t>(want)) != 1) m_hashing = false;
                m_fileBytes += static_cast<int64_t>(want);
                records = (want + 511) / 512;
                m_recordsWritten += records;
                if (m_recordsWritten >= (m_entrySize + 511) / 512) endEntry();
            } else {
                records = std::min(m_skipRecords, len / 512);
                m_skipRecords -= records;
            }
            p += records * 512;
            len -= records * 512;
            continue;
        }
        if (!processHeader(p)) return false;
        p += 512;
        len -= 512;
    }
    return true;
}

bool TARStreamWriterImp::collectLong(const uint8_t* record) {
    std::string& text = m_longNamePending ? m_longName : m_longLink;
    uint32_t& left = m_longNamePending ? m_longNameLeft : m_longLinkLeft;
    const uint32_t take = std::min<uint32_t>(left, 512);
    text.append(reinterpret_cast<const char*>(record), take);
    left -= take;
    if (left == 0) {
        // The text ends at its first NUL (GNU tar writes one at the end).
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        if (!validUtf8(text)) return fail(StageStatus::TarBadName);
        (m_longNamePending ? m_longNamePending : m_longLinkPending) = false;
    }
    return true;
}

bool TARStreamWriterImp::processHeader(const uint8_t* record) {
    if (m_longNamePending || m_longLinkPending) return collectLong(record);

    TarHeader h;
    switch (TarHeader::parse(record, &h)) {
    case TarHeader::Kind::EndOfArchive:
        ++m_endRecords;
        return true;
    case TarHeader::Kind::Invalid:
        return fail(StageStatus::TarBadHeader);
    case TarHeader::Kind::Entry:
        break;
    }
    std::memcpy(m_header, record, 512);
    m_entrySize = 0;
    m_endRecords = 0;
    if ((h.type == 'L' || h.type == 'K') && h.name == "././@LongLink") {
        if (h.size == 0 || h.size > kMaxLongName) return fail(StageStatus::TarBadName);
        const bool name = h.type == 'L';
        (name ? m_longName : m_longLink).clear();
        (name ? m_longNameLeft : m_longLinkLeft) = static_cast<uint32_t>(h.size);
        (name ? m_longNamePending : m_longLinkPending) = true;
        return true;
    }
    const std::string name = m_longName.empty() ? h.name : m_longName;
    const std::string linkName = m_longLink.empty() ? h.linkName : m_longLink;
    if (!validUtf8(name) || !validUtf8(linkName)) return fail(StageStatus::TarBadName);
    m_mtime = h.mtime;
    m_mode = h.mode;
    bool ok = true;
    switch (h.type) {
    case '0':
        m_entrySize = h.size;
        ok = startFile(name);
        if (ok && m_entrySize == 0) endEntry();
        return ok;
    case '1':
        ok = makeHardLink(name, linkName);
        break;
    case '2':
        ok = makeSymLink(name, linkName);
        break;
    case '5':
        ok = makeFolder(name);
        break;
    default:
        // Another type (extended headers, devices, ...): its data records, if
        // any, are skipped.
        m_skipRecords = (h.size + 511) / 512;
        break;
    }
    m_longName.clear();
    m_longLink.clear();
    return ok;
}

bool TARStreamWriterImp::tree() {
    if (!m_tree.isOpen() && !m_tree.open(m_unpack.destDir())) return fail(StageStatus::TarFolder);
    return true;
}

bool TARStreamWriterImp::entryFolder(const std::string& name, DestTree::Parts* folder, std::string* leaf) {
    if (!tree()) return false;
    if (!m_tree.resolveEntry(name, folder, leaf)) return fail(StageStatus::TarBadName);
    return true;
}

bool TARStreamWriterImp::startFile(const std::string& name) {
    DestTree::Parts folder;
    std::string leaf;
    if (!entryFolder(name, &folder, &leaf)) return false;
    m_outputPath = name;
    return openCurrent(folder, leaf, 0) || fail(StageStatus::TarOpenFile);
}

// Opens the current entry's file in its folder, keeping its first keepBytes
// (0 truncates). A symbolic link or other non-file in the way is replaced,
// never followed.
bool TARStreamWriterImp::openCurrent(const DestTree::Parts& folder, const std::string& leaf, uint64_t keepBytes) {
    m_hashing = false;
    const int dir = m_tree.heldFolder(folder, true);
    if (dir < 0) return false;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (keepBytes == 0) {
        // A name that is not there yet (the usual case) is made at once.
        // Made with its permission bits when the process's mask leaves them
        // as they are, so that they need not be set again at its end.
        const mode_t mode = m_mode != 0 ? m_mode & 0777 : 0644;
        const bool exact = m_mode != 0 && (mode & creationMask()) == 0;
        m_fd = ::openat(dir, leaf.c_str(), flags | O_EXCL, exact ? mode : 0644);
        m_modeSet = m_fd >= 0 && exact;
        if (m_fd >= 0) return startHash();
        if (errno != EEXIST) return false;
    }
    struct stat st;
    bool ok = true, removed = false;
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            ok = false;
        } else if (!S_ISREG(st.st_mode) || (keepBytes == 0 && st.st_nlink > 1)) {
            // A hard-linked file is replaced rather than rewritten, so that
            // its other names keep their contents.
            ok = removed = ::unlinkat(dir, leaf.c_str(), 0) == 0;
        } else if ((st.st_mode & S_IWUSR) == 0) {
            ::fchmodat(dir, leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
        }
    }
    if (ok) m_fd = ::openat(dir, leaf.c_str(), flags | (keepBytes == 0 ? O_TRUNC : 0), 0644);
    // A link removed may have been a folder of names resolved before.
    if (removed) m_tree.changed();
    if (m_fd < 0) return false;
    if (keepBytes > 0 && (::ftruncate(m_fd, static_cast<off_t>(keepBytes)) != 0 ||
                          ::lseek(m_fd, static_cast<off_t>(keepBytes), SEEK_SET) < 0)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // A file continued from a checkpoint has bytes this stage did not see.
    return keepBytes == 0 ? startHash() : true;
}

bool TARStreamWriterImp::startHash() {
    m_hashing = m_hash && EVP_DigestInit_ex(m_hash, EVP_sha256(), nullptr) == 1;
    return true;
}

// Links name to the entry named target. A regular file gets a hard link (or
// a copy where links cannot be made); a symbolic link gets a new symbolic
// link with the same text, made only when that text leads to a place inside
// the destination from the new link's folder. 1 when made, 0 when the target
// does not exist yet, -1 on failure (status set).
int TARStreamWriterImp::linkNow(const std::string& name, const std::string& target) {
    DestTree::Parts linkFolder, targetFolder;
    std::string linkLeaf, targetLeaf;
    if (!entryFolder(name, &linkFolder, &linkLeaf) || !entryFolder(target, &targetFolder, &targetLeaf)) return -1;
    const int from = m_tree.openFolder(targetFolder, false);
    struct stat st;
    if (from < 0 || ::fstatat(from, targetLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const bool missing = errno == ENOENT;
        if (from >= 0) ::close(from);
        return missing ? 0 : (fail(StageStatus::TarHardLink), -1);
    }
    std::string text;
    if (S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlinkat(from, targetLeaf.c_str(), buffer, sizeof(buffer) - 1);
        DestTree::Parts resolved;
        bool exists = false;
        if (n <= 0 || !m_tree.resolveTarget(linkFolder, text.assign(buffer, static_cast<size_t>(n)), &resolved, &exists)) {
            ::close(from);
            return fail(StageStatus::TarBadName), -1;
        }
    } else if (!S_ISREG(st.st_mode)) {
        ::close(from);
        return fail(StageStatus::TarHardLink), -1;
    }
    const int to = m_tree.openFolder(linkFolder, true);
    bool ok = to >= 0;
    if (ok && S_ISLNK(st.st_mode)) {
        ok = ::symlinkat(text.c_str(), to, linkLeaf.c_str()) == 0 || errno == EEXIST;
    } else if (ok && ::linkat(from, targetLeaf.c_str(), to, linkLeaf.c_str(), 0) != 0 && errno != EEXIST) {
        ok = SafePath::copyFileAt(from, targetLeaf, to, linkLeaf);
    }
    if (to >= 0) ::close(to);
    ::close(from);
    m_tree.changed();
    if (!ok) return fail(StageStatus::TarHardLink), -1;
    if (S_ISREG(st.st_mode)) m_linkBytes += static_cast<int64_t>(st.st_size);
    return 1;
}

bool TARStreamWriterImp::makeHardLink(const std::string& name, const std::string& linkName) {
    const int r = linkNow(name, linkName);
    if (r < 0) return false;
    if (r == 0) m_hardLinks[name] = {linkName, m_mtime};
    return true;
}

// Makes the symbolic link name -> text now when its target exists (later,
// at close, when not). 1 made, 0 target missing, -1 failure (status set).
int TARStreamWriterImp::symLinkNow(const std::string& name, const std::string& text) {
    DestTree::Parts folder, target;
    std::string leaf;
    if (!entryFolder(name, &folder, &leaf)) return -1;
    bool exists = false;
    // The target is read relative to the link's real folder, links on the
    // way resolved as they stand, and must stay inside.
    if (!m_tree.resolveTarget(folder, text, &target, &exists)) return fail(StageStatus::TarBadName), -1;
    if (!exists && !m_closing) return 0;
    const int dir = m_tree.openFolder(folder, true);
    const bool ok = dir >= 0 && (::symlinkat(text.c_str(), dir, leaf.c_str()) == 0 || errno == EEXIST);
    if (dir >= 0) ::close(dir);
    m_tree.changed();
    if (!ok) return fail(StageStatus::TarSymLink), -1;
    return 1;
}

bool TARStreamWriterImp::makeSymLink(const std::string& name, const std::string& text) {
    const int r = symLinkNow(name, text);
    if (r < 0) return false;
    if (r == 0) m_symLinks[name] = {text, m_mtime};
    return true;
}

bool TARStreamWriterImp::makeFolder(const std::string& name) {
    DestTree::Parts folder;
    if (!tree()) return false;
    if (!m_tree.resolveFolder(name, &folder)) return fail(StageStatus::TarBadName);
    if (m_tree.heldFolder(folder, true) < 0) return fail(StageStatus::TarFolder);
    return true;
}

void TARStreamWriterImp::endEntry() {
    if (m_fd >= 0) {
        if (m_mtime != 0) {
            const struct timespec times[2] = {{m_mtime, 0}, {m_mtime, 0}};
            ::futimens(m_fd, times);
        }
        if (m_mode != 0 && !m_modeSet) ::fchmod(m_fd, m_mode & 0777);
        // The digest of what was written, with the file as it is now that
        // this stage has made its last change to it.
        UnpackedDigests::Digest digest{};
        unsigned length = 0;
        if (m_hashing && EVP_DigestFinal_ex(m_hash, digest.data(), &length) == 1 && length == digest.size())
            UnpackedDigests::instance().record(m_fd, digest);
        keepEnded(m_fd);
        m_fd = -1;
    }
    m_hashing = false;
    m_recordsWritten = 0;
    m_entrySize = 0;
    m_mtime = 0;
    m_mode = 0;
    m_modeSet = false;
    m_outputPath.clear();
    m_longName.clear();
    m_longLink.clear();
}

void TARStreamWriterImp::makeRecordedLinks() {
    if (m_hardLinks.empty() && m_symLinks.empty()) return;
    // Every link is checked again against the tree as it stands now. A hard
    // link whose target never came is skipped; a symbolic link is made even
    // when its target is still missing.
    const uint32_t status = m_status;
    m_closing = true;
    LinkMap waiting;
    for (const auto& [link, target] : m_hardLinks)
        if (linkNow(storedName(link), storedName(target.first)) == 0) waiting.insert({link, target});
    for (const auto& [link, target] : m_symLinks) symLinkNow(storedName(link), target.first);
    // Hard links to symbolic links made just now.
    for (const auto& [link, target] : waiting) linkNow(storedName(link), storedName(target.first));
    m_closing = false;
    if (status != 0) m_status = status;
    m_hardLinks.clear();
    m_symLinks.clear();
}

// Link lists hold the archive's names; records of earlier builds held full
// paths below the destination, read back as names.
std::string TARStreamWriterImp::storedName(const std::string& text) const {
    const std::string& dest = m_unpack.destDir();
    if (!dest.empty() && text.size() > dest.size() && text.compare(0, dest.size() + 1, dest + "/") == 0)
        return text.substr(dest.size() + 1);
    return text;
}

int64_t TARStreamWriterImp::saveCheckpoint(void* buffer, unsigned* size) {
    uint64_t position = 0;
    if (m_fd >= 0) {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        position = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    std::vector<uint8_t> b;
    BlobIo::put<uint32_t>(b, kVersion);
    BlobIo::put<uint32_t>(b, m_status);
    BlobIo::put<uint32_t>(b, m_partialFill);
    b.insert(b.end(), m_partial, m_partial + 512);
    b.insert(b.end(), m_header, m_header + 512);
    BlobIo::put<uint8_t>(b, m_longNamePending);
    BlobIo::putText(b, m_longName);
    BlobIo::put<uint32_t>(b, m_longNameLeft);
    BlobIo::put<uint8_t>(b, m_longLinkPending);
    BlobIo::putText(b, m_longLink);
    BlobIo::put<uint32_t>(b, m_longLinkLeft);
    BlobIo::put<uint64_t>(b, position);
    unsigned unpackSize = 0;
    m_unpack.saveCheckpoint(nullptr, &unpackSize);
    std::vector<uint8_t> unpack(unpackSize);
    m_unpack.saveCheckpoint(unpack.data(), &unpackSize);
    BlobIo::put<uint32_t>(b, unpackSize);
    b.insert(b.end(), unpack.begin(), unpack.end());
    BlobIo::put<uint64_t>(b, m_recordsWritten);
    BlobIo::put<uint8_t>(b, m_fd >= 0);
    BlobIo::put<int64_t>(b, m_mtime);
    putLinks(b, m_hardLinks);
    putLinks(b, m_symLinks);
    BlobIo::put<uint64_t>(b, m_skipRecords);
    BlobIo::put<uint32_t>(b, m_endRecords);
    const unsigned given = size ? *size : 0;
    if (size) *size = static_cast<unsigned>(b.size());
    if (buffer && given >= b.size()) {
        std::memcpy(buffer, b.data(), b.size());
        // The caller forces to disk the bytes of the files ended since the
        // record before and of the current file before this record counts.
        for (int fd : takeCheckpointFiles().files) ::close(fd);
        m_checkpointFiles.files = std::move(m_endedFiles);
        m_checkpointFiles.wholeFileSystem = m_endedOverflow;
        m_endedFiles.clear();
        m_endedOverflow = false;
        const int fd = m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0) m_checkpointFiles.files.push_back(fd);
    }
    return static_cast<int64_t>(b.size());
}

bool TARStreamWriterImp::loadCheckpoint(const void* blob, unsigned size) {
    BlobIo::Reader r{static_cast<const uint8_t*>(blob), blob ? size : 0};
    if (r.get<uint32_t>() != kVersion) return fail(StageStatus::TarBadCheckpoint);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_hardLinks.clear();
    m_symLinks.clear();
    m_status = r.get<uint32_t>();
    m_partialFill = r.get<uint32_t>();
    const uint8_t* partial = r.bytes(512);
    const uint8_t* header = r.bytes(512);
    if (!r.ok || m_partialFill >= 512) return fail(StageStatus::TarBadCheckpoint);
    std::memcpy(m_partial, partial, 512);
    std::memcpy(m_header, header, 512);
    m_longNamePending = r.get<uint8_t>() != 0;
    m_longName = r.text();
    m_longNameLeft = r.get<uint32_t>();
    m_longLinkPending = r.get<uint8_t>() != 0;
    m_longLink = r.text();
    m_longLinkLeft = r.get<uint32_t>();
    const uint64_t position = r.get<uint64_t>();
    const uint32_t unpackSize = r.get<uint32_t>();
    const uint8_t* unpack = r.bytes(unpackSize);
    if (!r.ok || !m_unpack.loadCheckpoint(unpack, unpackSize)) return fail(StageStatus::TarBadCheckpoint);
    m_recordsWritten = r.get<uint64_t>();
    const bool fileOpen = r.get<uint8_t>() != 0;
    m_mtime = r.get<int64_t>();
    if (!getLinks(r, m_hardLinks) || !getLinks(r, m_symLinks)) return fail(StageStatus::TarBadCheckpoint);
    m_skipRecords = r.left >= 8 ? r.get<uint64_t>() : 0;
    m_endRecords = r.left >= 4 ? r.get<uint32_t>() : 0;
    if (!r.ok || m_longNameLeft > kMaxLongName || m_longLinkLeft > kMaxLongName)
        return fail(StageStatus::TarBadCheckpoint);
    m_tree.close();
    if (fileOpen) {
        TarHeader h;
        if (TarHeader::parse(m_header, &h) != TarHeader::Kind::Entry || h.type != '0' ||
            (position != 512 * m_recordsWritten && position != h.size) ||
            m_recordsWritten > (h.size + 511) / 512 || position > h.size)
            return fail(StageStatus::TarBadCheckpoint);
        const std::string name = m_longName.empty() ? h.name : m_longName;
        m_entrySize = h.size;
        m_mode = h.mode;
        m_mtime = h.mtime;
        DestTree::Parts folder;
        std::string leaf;
        if (!entryFolder(name, &folder, &leaf)) return false;
        m_outputPath = name;
        if (!openCurrent(folder, leaf, position)) return fail(StageStatus::TarOpenFile);
    }
    return true;
}
