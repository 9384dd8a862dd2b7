#include "msi/CabinetReader.h"

#include "files/DirectoryHandle.h"
#include "msi/CabinetExtractor.h"
#include "msi/CabinetWriter.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

constexpr uint16_t Stored = 0;
constexpr uint16_t Mszip = 1;
constexpr uint16_t PreviousCabinet = 0x1, NextCabinet = 0x2, ReservePresent = 0x4;
constexpr uint16_t FirstContinuedFolder = 0xFFFD;
constexpr size_t HeaderSize = 36, FolderSize = 8, FileSize = 16, BlockSize = 8;
constexpr size_t MaxNameSize = 256;
// How far back a deflate stream may refer.
constexpr size_t WindowSize = 32768;
// What one target gathers before it is handed to the writer.
constexpr size_t MaxPendingBytes = size_t(1) << 20;
constexpr size_t MaxPendingPieces = 64;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Folder {
    size_t start = 0;
    uint16_t blocks = 0;
    uint16_t type = Stored;
};

struct Chosen {
    QString name;
    QString staged;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint16_t folder = 0;
};

struct Layout {
    size_t blockReserve = 0;
    std::vector<Folder> folders;
    std::vector<Chosen> files;
};

using Result = CabinetReader::Result;

// Reads the header, folder and file records; nothing is written.
Result readLayout(const uint8_t* data, size_t size, const QString& label, const QHash<QString, QString>& wanted,
                  const QSet<QString>& found, Layout& layout, QString& why)
{
    if (size < HeaderSize || std::memcmp(data, "MSCF", 4) != 0) {
        why = QStringLiteral("cabinet %1: it is not a cabinet").arg(label);
        return Result::Failed;
    }
    const uint32_t declared = le32(data + 8), filesAt = le32(data + 16);
    const uint16_t folderCount = le16(data + 26), fileCount = le16(data + 28), flags = le16(data + 30);
    if (data[25] != 1 || data[24] != 3 || (flags & ~(PreviousCabinet | NextCabinet | ReservePresent)) != 0 ||
        (flags & (PreviousCabinet | NextCabinet)) != 0)
        return Result::NotTaken;
    auto damaged = [&](const QString& what) {
        why = QStringLiteral("cabinet %1: %2").arg(label, what);
        return Result::Failed;
    };
    if (declared > size) return damaged(QStringLiteral("it is cut short (%1 of its %2 bytes)").arg(size).arg(declared));
    size_t at = HeaderSize, folderReserve = 0;
    if (flags & ReservePresent) {
        if (size < HeaderSize + 4) return damaged(QStringLiteral("its header is cut short"));
        folderReserve = data[38];
        layout.blockReserve = data[39];
        at = HeaderSize + 4 + le16(data + 36);
    }
    for (uint16_t i = 0; i < folderCount; ++i, at += FolderSize + folderReserve) {
        if (at > size || size - at < FolderSize + folderReserve) return damaged(QStringLiteral("its folder records are cut short"));
        Folder folder;
        folder.start = le32(data + at);
        folder.blocks = le16(data + at + 4);
        folder.type = le16(data + at + 6);
        if (folder.type != Stored && folder.type != Mszip) return Result::NotTaken;
        layout.folders.push_back(folder);
    }
    // The header counts files in 16 bits: no cabinet read here holds more
    // than CabinetExtractor::maxFiles.
    static_assert(CabinetExtractor::maxFiles >= 0xFFFF, "a cabinet may hold more files than the extractor takes");
    QSet<QString> chosen;
    qint64 bytes = 0;
    at = filesAt;
    for (int i = 0; i < fileCount; ++i) {
        if (at > size || size - at < FileSize + 1) return damaged(QStringLiteral("its file records are cut short"));
        const uint8_t* record = data + at;
        const uint8_t* name = record + FileSize;
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(name, 0, std::min(size - at - FileSize, MaxNameSize + 1)));
        if (!end) return damaged(QStringLiteral("the name of its file record %1 is not ended").arg(i));
        if (std::any_of(name, end, [](uint8_t c) { return c >= 0x80; })) return Result::NotTaken;
        const uint16_t folder = le16(record + 8);
        if (folder >= FirstContinuedFolder) return Result::NotTaken;
        if (folder >= folderCount) return damaged(QStringLiteral("its file record %1 names folder %2 of %3").arg(i).arg(folder).arg(folderCount));
        at = size_t(end - data) + 1;
        const QString fileName = QString::fromLatin1(reinterpret_cast<const char*>(name), int(end - name));
        const auto it = wanted.constFind(fileName);
        if (it == wanted.constEnd() || found.contains(fileName) || chosen.contains(fileName)) continue;
        bytes += le32(record);
        if (bytes > CabinetExtractor::maxExtractedBytes) {
            why = QStringLiteral("the files of the cabinet %1 unpack to more than %2 bytes").arg(label).arg(CabinetExtractor::maxExtractedBytes);
            return Result::Failed;
        }
        chosen.insert(fileName);
        layout.files.push_back(Chosen{fileName, it.value(), le32(record + 4), le32(record), folder});
    }
    return Result::Extracted;
}

// One folder's bytes, unpacked block by block and handed to the writer for
// the wanted files whose ranges they fall in.
class FolderUnpacker {
public:
    FolderUnpacker(CabinetWriter& writer, const QString& label) : m_writer(writer), m_label(label) {}
    ~FolderUnpacker()
    {
        if (m_inflating) inflateEnd(&m_stream);
    }
    FolderUnpacker(const FolderUnpacker&) = delete;
    FolderUnpacker& operator=(const FolderUnpacker&) = delete;

    // Unpacks folder number index; false with why set.
    bool unpack(const uint8_t* data, size_t size, const Layout& layout, size_t index, std::vector<const Chosen*> files, QString& why)
    {
        const Folder& folder = layout.folders[index];
        std::stable_sort(files.begin(), files.end(), [](const Chosen* a, const Chosen* b) { return a->offset < b->offset; });
        m_targets.clear();
        m_active.clear();
        m_next = 0;
        for (const Chosen* file : files) {
            if (file->size > 0) {
                Target target;
                target.file = file;
                m_targets.push_back(std::move(target));
                continue;
            }
            const int fd = m_writer.open(file->staged, &why);
            if (fd < 0) return fail(why, why);
            m_writer.close(fd);
        }
        if (folder.type == Mszip && !startInflating()) return fail(why, QStringLiteral("cannot start inflating"));
        size_t block = folder.start;
        uint64_t position = 0;
        for (uint16_t b = 0; b < folder.blocks; ++b) {
            if (block > size || size - block < BlockSize + layout.blockReserve || size - block - BlockSize - layout.blockReserve < le16(data + block + 4))
                return fail(why, QStringLiteral("data block %1 of folder %2 is cut short").arg(b).arg(index));
            const uint8_t* header = data + block;
            const uint16_t packed = le16(header + 4), unpacked = le16(header + 6);
            if (folder.type == Stored && packed != unpacked)
                return fail(why, QStringLiteral("stored data block %1 of folder %2 holds %3 bytes, not %4").arg(b).arg(index).arg(packed).arg(unpacked));
            const uint8_t* payload = header + BlockSize + layout.blockReserve;
            const uint32_t sum = le32(header);
            if (sum != 0 && CabinetReader::checksum(header + 4, 4 + layout.blockReserve, CabinetReader::checksum(payload, packed, 0)) != sum)
                return fail(why, QStringLiteral("data block %1 of folder %2 fails its checksum").arg(b).arg(index));
            if (folder.type == Stored) {
                if (!deliver(position, payload, packed, why)) return false;
            } else if (packed >= 2 && payload[0] == 'C' && payload[1] == 'K' && storedPieces(payload + 2, packed - 2u, unpacked)) {
                // Deflate's stored blocks only (what incompressible files
                // become): their bytes are the output, written from where
                // they lie, and kept as history for a block that follows.
                uint64_t at = position;
                for (const iovec& piece : m_pieces) {
                    if (!deliver(at, static_cast<const uint8_t*>(piece.iov_base), piece.iov_len, why)) return false;
                    at += piece.iov_len;
                    remember(piece);
                }
            } else {
                const uint8_t* out = inflateBlock(payload, packed, unpacked, b, index, why);
                if (!out || !deliver(position, out, unpacked, why)) return false;
            }
            position += unpacked;
            block += BlockSize + layout.blockReserve + packed;
            if (m_writer.failed()) return false;
        }
        // The folder's bytes are known only once its blocks are read: a file
        // not yet complete lies (partly) outside them.
        if (!m_active.empty() || m_next < m_targets.size()) {
            const Target& outside = m_targets[m_active.empty() ? m_next : m_active.front()];
            return fail(why, QStringLiteral("the file %1 lies outside the data of its folder").arg(outside.file->name));
        }
        return true;
    }
    // Gives the buffer in use back to the writer.
    void release()
    {
        if (m_buffer) m_writer.releaseBuffer(m_buffer);
        m_buffer = nullptr;
    }

private:
    struct Target {
        const Chosen* file = nullptr;
        int fd = -1;
        std::vector<iovec> pending;
        size_t pendingBytes = 0;
    };

    bool fail(QString& why, const QString& text)
    {
        why = QStringLiteral("cabinet %1: %2").arg(m_label, text);
        return false;
    }

    // Whether the deflate data of one block is stored blocks only, adding up
    // to unpacked bytes, with the first block marked last ending it (or the
    // data); m_pieces gets their bytes. Anything else is left to zlib, which
    // also reports a damaged stored block.
    bool storedPieces(const uint8_t* data, size_t size, size_t unpacked)
    {
        m_pieces.clear();
        size_t at = 0, total = 0;
        while (at < size) {
            const uint8_t header = data[at];
            if ((header & 0x6) != 0 || size - at < 5) return false;
            const uint16_t length = le16(data + at + 1);
            if (uint16_t(~le16(data + at + 3)) != length || size - at - 5 < length) return false;
            if (length > 0) m_pieces.push_back(iovec{const_cast<uint8_t*>(data + at + 5), length});
            at += 5 + size_t(length);
            total += length;
            if (header & 1) break;
        }
        return total == unpacked;
    }

    // Keeps piece (written straight from the cabinet) as part of the last
    // 32 KiB of output, which the inflater has not seen.
    void remember(const iovec& piece)
    {
        m_recent.push_back(piece);
        m_recentBytes += piece.iov_len;
        while (m_recentBytes - m_recent.front().iov_len >= WindowSize) {
            m_recentBytes -= m_recent.front().iov_len;
            m_recent.erase(m_recent.begin());
        }
    }

    // Hands the inflater the output it has not seen as the end of its window.
    bool catchUp()
    {
        if (m_recent.empty()) return true;
        std::vector<uint8_t> window(WindowSize + m_recentBytes);
        uInt have = 0;
        if (m_recentBytes < WindowSize && inflateGetDictionary(&m_stream, window.data(), &have) != Z_OK) return false;
        for (const iovec& piece : m_recent) {
            std::memcpy(window.data() + have, piece.iov_base, piece.iov_len);
            have += uInt(piece.iov_len);
        }
        const uInt keep = std::min<uInt>(have, WindowSize);
        m_recent.clear();
        m_recentBytes = 0;
        return inflateSetDictionary(&m_stream, window.data() + (have - keep), keep) == Z_OK;
    }

    bool startInflating()
    {
        m_recent.clear();
        m_recentBytes = 0;
        if (m_inflating) return inflateReset(&m_stream) == Z_OK;
        std::memset(&m_stream, 0, sizeof m_stream);
        m_inflating = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
        return m_inflating;
    }

    // Inflates one "CK" block into the buffer; its bytes, or null with why set.
    const uint8_t* inflateBlock(const uint8_t* payload, uint16_t packed, uint16_t unpacked, uint16_t b, size_t index, QString& why)
    {
        if (packed < 2 || payload[0] != 'C' || payload[1] != 'K') {
            fail(why, QStringLiteral("data block %1 of folder %2 is not an MSZIP block").arg(b).arg(index));
            return nullptr;
        }
        if (!m_buffer || CabinetWriter::bufferSize - m_used < size_t(unpacked) + 1) {
            for (size_t i : m_active) flush(m_targets[i]);
            release();
            m_buffer = m_writer.takeBuffer();
            m_used = 0;
        }
        // Each block is a deflate stream of its own whose back references may
        // reach into the 32 KiB before it: the inflater starts anew for it
        // but keeps its window.
        if ((b > 0 && inflateResetKeep(&m_stream) != Z_OK) || !catchUp()) {
            fail(why, QStringLiteral("cannot inflate data block %1 of folder %2").arg(b).arg(index));
            return nullptr;
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(m_buffer) + m_used;
        m_stream.next_in = const_cast<Bytef*>(payload + 2);
        m_stream.avail_in = packed - 2u;
        m_stream.next_out = out;
        m_stream.avail_out = unpacked + 1u;  // one byte more shows a block that inflates to more
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        const size_t produced = size_t(unpacked) + 1 - m_stream.avail_out;
        if (status != Z_STREAM_END && !((status == Z_OK || status == Z_BUF_ERROR) && m_stream.avail_in == 0)) {
            fail(why, QStringLiteral("data block %1 of folder %2 does not inflate: %3")
                          .arg(b).arg(index).arg(QString::fromLatin1(m_stream.msg ? m_stream.msg : "damaged data")));
            return nullptr;
        }
        if (produced != unpacked) {
            fail(why, QStringLiteral("data block %1 of folder %2 inflates to %3 bytes, not %4").arg(b).arg(index).arg(produced).arg(unpacked));
            return nullptr;
        }
        m_used += unpacked;
        return out;
    }

    // Hands bytes [position, position + size) of the folder, at bytes, to the
    // targets they fall in; opens targets that start in them and closes
    // those that end in them.
    bool deliver(uint64_t position, const uint8_t* bytes, size_t size, QString& why)
    {
        const uint64_t end = position + size;
        while (m_next < m_targets.size() && m_targets[m_next].file->offset < end) {
            Target& target = m_targets[m_next];
            target.fd = m_writer.open(target.file->staged, &why);
            if (target.fd < 0) return fail(why, why);
            m_active.push_back(m_next++);
        }
        for (auto it = m_active.begin(); it != m_active.end();) {
            Target& target = m_targets[*it];
            const uint64_t from = std::max(position, target.file->offset);
            const uint64_t to = std::min(end, target.file->offset + target.file->size);
            if (from < to) append(target, bytes + (from - position), size_t(to - from));
            if (target.file->offset + target.file->size <= end) {
                flush(target);
                m_writer.close(target.fd);
                it = m_active.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }

    void append(Target& target, const uint8_t* bytes, size_t size)
    {
        auto* base = const_cast<uint8_t*>(bytes);
        if (!target.pending.empty() && static_cast<uint8_t*>(target.pending.back().iov_base) + target.pending.back().iov_len == base)
            target.pending.back().iov_len += size;
        else
            target.pending.push_back(iovec{base, size});
        target.pendingBytes += size;
        if (target.pendingBytes >= MaxPendingBytes || target.pending.size() >= MaxPendingPieces) flush(target);
    }

    void flush(Target& target)
    {
        if (target.pending.empty()) return;
        m_writer.write(target.fd, std::move(target.pending));
        target.pending.clear();
        target.pendingBytes = 0;
    }

    CabinetWriter& m_writer;
    QString m_label;
    std::vector<Target> m_targets;
    std::vector<size_t> m_active;
    size_t m_next = 0;
    z_stream m_stream{};
    bool m_inflating = false;
    std::vector<iovec> m_pieces;
    std::vector<iovec> m_recent;
    size_t m_recentBytes = 0;
    char* m_buffer = nullptr;
    size_t m_used = 0;
};

}  // namespace

CabinetReader::Result CabinetReader::extract(const uint8_t* data, size_t size, const QString& label, const QString& stagingFolder,
                                             const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error)
{
    Layout layout;
    QString why;
    const Result read = readLayout(data, size, label, wanted, found, layout, why);
    if (read != Result::Extracted) {
        if (read == Result::Failed && error) *error = why;
        return read;
    }
    int err = 0;
    const DirectoryHandle staging = DirectoryHandle::open(stagingFolder, err);
    if (!staging.isValid()) {
        if (error) *error = QStringLiteral("cabinet %1: cannot open the staging folder %2: %3").arg(label, stagingFolder, QString::fromLocal8Bit(std::strerror(err)));
        return Result::Failed;
    }
    std::vector<std::vector<const Chosen*>> byFolder(layout.folders.size());
    for (const Chosen& file : layout.files) byFolder[file.folder].push_back(&file);
    CabinetWriter writer(staging.fd());
    bool ok = true;
    {
        FolderUnpacker unpacker(writer, label);
        for (size_t f = 0; ok && f < byFolder.size(); ++f)
            if (!byFolder[f].empty()) ok = unpacker.unpack(data, size, layout, f, byFolder[f], why);
        unpacker.release();
    }
    // A cabinet found damaged leaves what is still queued unwritten (the
    // writer's destructor skips it); otherwise everything queued is written
    // and the first failed write, if any, fails the extraction.
    QString written;
    if ((ok || why.isEmpty()) && !writer.finish(&written)) {
        why = QStringLiteral("cabinet %1: %2").arg(label, written);
        ok = false;
    }
    if (!ok) {
        if (error) *error = why;
        return Result::Failed;
    }
    for (const Chosen& file : layout.files) found.insert(file.name);
    return Result::Extracted;
}

uint32_t CabinetReader::checksum(const uint8_t* data, size_t size, uint32_t seed)
{
    const size_t words = size / 4 * 4;
    size_t i = 0;
    uint32_t sum = seed;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    uint64_t wide = 0;
    for (; i + 8 <= words; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, 8);
        wide ^= v;
    }
    sum ^= uint32_t(wide) ^ uint32_t(wide >> 32);
#endif
    for (; i < words; i += 4) sum ^= le32(data + i);
    uint32_t last = 0;
    switch (size % 4) {
    case 3:
        last |= uint32_t(data[i++]) << 16;
        [[fallthrough]];
    case 2:
        last |= uint32_t(data[i++]) << 8;
        [[fallthrough]];
    case 1:
        last |= data[i];
        break;
    default:
        break;
    }
    return sum ^ last;
}
