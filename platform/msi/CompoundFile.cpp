/*
 * Reads a compound file into a tree of storages and streams, writes such a tree out, and finds
 * where a stream lies in one piece. readWithout() loads the FAT, the directory, the mini stream
 * and the mini FAT in that order, then walks the entries; Reader holds the tables the later steps
 * need. write() lays out the sectors first and fills in directory and header last, when the start
 * sectors are known. streamExtent() parses the tables again from raw memory without reading any
 * stream. Streams under 4096 bytes live in 64-byte pieces of the mini stream, the others in
 * sectors of their own.
 */
#include "msi/CompoundFile.h"

#include <QSet>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t FreeSector = 0xFFFFFFFF;
constexpr uint32_t FatSector = 0xFFFFFFFD;
// Marks an absent tree link in a directory entry; it has the value of FreeSector but is never
// looked up in a sector table.
constexpr uint32_t NoStream = 0xFFFFFFFF;
const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The get and put helpers work in little-endian order and check no bounds: the caller makes sure
// the bytes exist. The uint8_t cast keeps a byte such as 0xFE from being sign-extended over the
// other bits.
uint16_t get16(const QByteArray& b, qint64 at)
{
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t get32(const QByteArray& b, qint64 at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16)
           | (uint32_t(uint8_t(b[at + 3])) << 24);
}
void put16(QByteArray& b, qint64 at, uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qint64 at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Returns false so that a caller can set the message and leave in one statement.
bool fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

struct Reader {
    const QByteArray& file;
    uint32_t sectorSize = 512;
    uint32_t sectorCount = 0;
    std::vector<uint32_t> fat, miniFat;
    QByteArray miniStream;
    QString* error = nullptr;
    // Streams may share sectors; what all of them read together is bounded.
    mutable qint64 budget = 0;
    bool spend(qint64 size) const
    {
        // Compared before it is subtracted, so the budget cannot go below zero.
        if (size < 0 || size > budget) return false;
        budget -= size;
        return true;
    }

    bool sector(uint32_t n, qint64& offset) const
    {
        if (n >= sectorCount) return false;
        // Sector 0 starts one sector size into the file, behind the header: with 512-byte sectors,
        // sector 2 is at 1536.
        offset = qint64(n + 1) * sectorSize;
        return true;
    }
    // The sectors of the chain from first, at most limit of them.
    bool chain(uint32_t first, const std::vector<uint32_t>& table, uint32_t limit, std::vector<uint32_t>& out) const
    {
        out.clear();
        for (uint32_t at = first; at != EndOfChain;) {
            // The limit is what ends a chain that loops back on itself. Marks such as FreeSector
            // lie beyond the table and fail here too.
            if (at >= table.size() || out.size() >= limit) return false;
            out.push_back(at);
            at = table[at];
        }
        return true;
    }
    bool readChain(uint32_t first, qint64 size, QByteArray& out) const
    {
        std::vector<uint32_t> sectors;
        if (size < 0 || size > CompoundFile::maxFileBytes) return false;
        // Rounded up: 1000 bytes in 512-byte sectors need 2, and the second gives 488 bytes.
        const uint32_t needed = uint32_t((size + sectorSize - 1) / sectorSize);
        if (size == 0) {
            out.clear();
            return true;
        }
        // A chain longer than the size needs is accepted, a shorter one is not. The budget is
        // charged last, once the chain is known to be long enough.
        if (!chain(first, fat, sectorCount, sectors) || sectors.size() < needed || !spend(size)) return false;
        out.resize(qsizetype(size));
        for (uint32_t i = 0; i < needed; ++i) {
            qint64 offset = 0;
            if (!sector(sectors[i], offset)) return false;
            const qint64 take = std::min<qint64>(sectorSize, size - qint64(i) * sectorSize);
            // sectorCount includes a last sector the file holds only in part, so a valid sector
            // number does not yet mean that its bytes are there.
            if (offset + take > file.size()) return false;
            std::copy_n(file.constData() + offset, take, out.data() + qint64(i) * sectorSize);
        }
        return true;
    }
    bool readMini(uint32_t first, qint64 size, QByteArray& out) const
    {
        std::vector<uint32_t> sectors;
        // A version 4 size is 64 bits wide: one with its top bit set is negative here.
        if (size < 0 || size > miniStream.size()) return false;
        // 100 bytes need 2 mini sectors, the second giving 36 bytes.
        const uint32_t needed = uint32_t((size + 63) / 64);
        if (size == 0) {
            out.clear();
            return true;
        }
        if (!chain(first, miniFat, uint32_t(miniFat.size()), sectors) || sectors.size() < needed || !spend(size)) return false;
        out.resize(qsizetype(size));
        for (uint32_t i = 0; i < needed; ++i) {
            // Mini sectors count from the start of the mini stream, with no header before them.
            // The mini FAT may have more entries than the stream has bytes for, hence the check
            // below.
            const qint64 offset = qint64(sectors[i]) * 64;
            const qint64 take = std::min<qint64>(64, size - qint64(i) * 64);
            if (offset + take > miniStream.size()) return false;
            std::copy_n(miniStream.constData() + offset, take, out.data() + qint64(i) * 64);
        }
        return true;
    }
};

// One 128-byte directory record. The code takes type 1 as a storage, 2 as a stream and 5 as the
// root, whose start and size describe the mini stream.
struct Entry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t left = NoStream, right = NoStream, child = NoStream;
    QByteArray clsid;
    uint32_t start = 0;
    qint64 size = 0;
};

// CFB order of names in one storage: shorter first, then by upper-case code units.
bool nameLess(const std::u16string& a, const std::u16string& b)
{
    // By this rule "b" comes before "aa". "abc" and "ABC" are not less than each other in either
    // direction, which sortAll takes as the same name; only a to z are folded.
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace

const CompoundFile::Stream* CompoundFile::Storage::stream(const std::u16string& name) const
{
    // An exact, case-sensitive match, unlike nameLess. The pointer goes into the vector and holds
    // only until that is changed.
    for (const Stream& s : streams)
        if (s.name == name) return &s;
    return nullptr;
}

const CompoundFile::Storage* CompoundFile::Storage::storage(const std::u16string& name) const
{
    for (const Storage& s : storages)
        if (s.name == name) return &s;
    return nullptr;
}

bool CompoundFile::read(const QByteArray& file, Storage& root, QString* error) { return readWithout(file, {}, root, error); }

bool CompoundFile::readWithout(const QByteArray& file, const std::vector<std::u16string>& leaveOut, Storage& root, QString* error)
{
    // Emptied before any check, so nothing of an earlier read stays; a failure later on can leave
    // part of the tree in it.
    root = Storage{};
    if (file.size() < 512 || file.size() > maxFileBytes || !std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(file.constData())))
        return fail(error, QStringLiteral("not a compound file"));
    Reader r{file};
    r.error = error;
    // Four times the file plus 1 MiB, so a file of 10 MiB may yield 41 MiB in all. Directory, mini
    // stream and mini FAT are charged to it as well as the streams.
    r.budget = 4 * file.size() + (qint64(1) << 20);
    const uint16_t shift = get16(file, 0x1E);
    // The 6 means mini sectors of 1 << 6 = 64 bytes, the size readMini is written for; the shift
    // gives sectors of 512 or 4096 bytes.
    if ((shift != 9 && shift != 12) || get16(file, 0x1C) != 0xFFFE || get16(file, 0x20) != 6)
        return fail(error, QStringLiteral("a compound file header this reader does not know"));
    r.sectorSize = 1u << shift;
    if (file.size() < qint64(r.sectorSize)) return fail(error, QStringLiteral("the compound file is cut short"));
    // A partial last sector counts: 1812 bytes with 512-byte sectors are the header, two whole
    // sectors and one of 276 bytes, so 3.
    r.sectorCount = uint32_t((file.size() - r.sectorSize) / r.sectorSize + ((file.size() % r.sectorSize) ? 1 : 0));
    const uint32_t fatSectors = get32(file, 0x2C), firstDir = get32(file, 0x30), cutoff = get32(file, 0x38);
    const uint32_t firstMiniFat = get32(file, 0x3C), miniFatSectors = get32(file, 0x40);
    uint32_t difat = get32(file, 0x44);
    const uint32_t difatSectors = get32(file, 0x48);
    // The counts are held against the file's size before they drive any loop. The cutoff must be
    // 4096 because the walk below chooses between mini stream and sectors by that fixed number.
    if (fatSectors > r.sectorCount || miniFatSectors > r.sectorCount || difatSectors > r.sectorCount || cutoff != 4096)
        return fail(error, QStringLiteral("the compound file's header does not fit the file"));

    // The FAT sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatList;
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(get32(file, 0x4C + 4 * i));
    // The last word of a DIFAT sector is the number of the next one, which leaves 127 entries in
    // 512 bytes and 1023 in 4096.
    const uint32_t perDifat = r.sectorSize / 4 - 1;
    for (uint32_t n = 0; fatList.size() < fatSectors; ++n) {
        qint64 offset = 0;
        // Bounding n by the header's count ends a DIFAT chain that loops.
        if (n >= difatSectors || !r.sector(difat, offset) || offset + r.sectorSize > file.size())
            return fail(error, QStringLiteral("the compound file's sector table is damaged"));
        for (uint32_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) fatList.push_back(get32(file, offset + 4 * i));
        difat = get32(file, offset + 4 * perDifat);
    }
    QSet<uint32_t> seenFat;
    for (uint32_t s : fatList) {
        qint64 offset = 0;
        // A sector listed twice would give two ranges of the FAT the same entries.
        if (seenFat.contains(s) || !r.sector(s, offset) || offset + r.sectorSize > file.size())
            return fail(error, QStringLiteral("the compound file's sector table is damaged"));
        seenFat.insert(s);
        // Entry i of the joined table describes sector i, so the FAT sectors must be added in the
        // order of the list.
        for (uint32_t i = 0; i < r.sectorSize / 4; ++i) r.fat.push_back(get32(file, offset + 4 * i));
    }

    QByteArray dir;
    {
        std::vector<uint32_t> sectors;
        // The directory's length is not taken from the header but from its chain, which is
        // therefore followed once to count and again to read.
        if (!r.chain(firstDir, r.fat, r.sectorCount, sectors) || sectors.empty())
            return fail(error, QStringLiteral("the compound file's directory is damaged"));
        if (!r.readChain(firstDir, qint64(sectors.size()) * r.sectorSize, dir))
            return fail(error, QStringLiteral("the compound file's directory is damaged"));
    }
    // Entries beyond maxEntries are not loaded; a tree link to one of them fails the range check
    // in walk.
    const int count = int(std::min<qint64>(dir.size() / 128, maxEntries));
    std::vector<Entry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const qint64 at = qint64(i) * 128;
        Entry& e = entries[size_t(i)];
        const uint16_t nameBytes = get16(dir, at + 0x40);
        if (nameBytes > 64 || nameBytes % 2) return fail(error, QStringLiteral("a compound file entry has a damaged name"));
        // nameBytes includes the two-byte terminator, which is left out here: 12 gives the 5 units
        // at 0 to 8. Zero gives an empty name.
        for (int c = 0; c + 2 < nameBytes; c += 2) e.name.push_back(char16_t(get16(dir, at + c)));
        e.type = uint8_t(dir[at + 0x42]);
        e.left = get32(dir, at + 0x44);
        e.right = get32(dir, at + 0x48);
        e.child = get32(dir, at + 0x4C);
        e.clsid = dir.mid(at + 0x50, 16);
        e.start = get32(dir, at + 0x74);
        // With 512-byte sectors only the low 32 bits count as the size, whatever the upper field
        // holds.
        e.size = shift == 9 ? qint64(get32(dir, at + 0x78)) : qint64(get32(dir, at + 0x78)) | (qint64(get32(dir, at + 0x7C)) << 32);
    }
    if (entries.empty() || entries[0].type != 5) return fail(error, QStringLiteral("the compound file has no root entry"));
    // Read before the walk, because every stream under 4096 bytes is copied out of it.
    if (!r.readChain(entries[0].start, entries[0].size, r.miniStream))
        return fail(error, QStringLiteral("the compound file's mini stream is damaged"));
    if (miniFatSectors) {
        QByteArray bytes;
        std::vector<uint32_t> sectors;
        // The chain may be no longer than the header says; a shorter one is accepted and gives a
        // smaller table.
        if (!r.chain(firstMiniFat, r.fat, miniFatSectors, sectors) || !r.readChain(firstMiniFat, qint64(sectors.size()) * r.sectorSize, bytes))
            return fail(error, QStringLiteral("the compound file's mini sector table is damaged"));
        for (qint64 i = 0; i + 4 <= bytes.size(); i += 4) r.miniFat.push_back(get32(bytes, i));
    }

    std::vector<bool> visited(entries.size(), false);
    std::function<bool(uint32_t, Storage&, int)> fill;
    std::function<bool(uint32_t, Storage&, int)> walk = [&](uint32_t index, Storage& into, int depth) -> bool {
        // The siblings of one storage, through their tree; each entry once.
        std::vector<uint32_t> pending{index};
        // Siblings use a list of their own instead of recursion, so a tree that is one long branch
        // does not deepen the call stack; only nested storages recurse, up to maxDepth.
        while (!pending.empty()) {
            const uint32_t at = pending.back();
            pending.pop_back();
            if (at == NoStream) continue;
            // An entry met twice means a loop or a shared branch. Failing here is what makes the
            // walk end.
            if (at >= entries.size() || visited[at]) return fail(error, QStringLiteral("the compound file's directory tree is damaged"));
            visited[at] = true;
            const Entry& e = entries[at];
            // The links are queued before the type is looked at, so a stream left out or an entry
            // of another type still leads to its siblings.
            pending.push_back(e.left);
            pending.push_back(e.right);
            // Only streams directly in the root are left out. Their data is neither read nor
            // charged to the budget, so damage in it goes unnoticed.
            if (e.type == 2 && depth == 0 && std::find(leaveOut.begin(), leaveOut.end(), e.name) != leaveOut.end()) {
                continue;
            } else if (e.type == 2) {
                Stream s{e.name, {}};
                // A negative size takes the readMini branch, which refuses it.
                const bool ok = e.size < 4096 ? r.readMini(e.start, e.size, s.data) : r.readChain(e.start, e.size, s.data);
                if (!ok) return fail(error, QStringLiteral("the stream %1 of the compound file is damaged").arg(QString::fromStdU16String(e.name)));
                into.streams.push_back(std::move(s));
            } else if (e.type == 1) {
                if (depth + 1 > maxDepth) return fail(error, QStringLiteral("the compound file's storages nest too deep"));
                Storage child;
                child.name = e.name;
                child.clsid = e.clsid;
                if (!fill(e.child, child, depth + 1)) return false;
                into.storages.push_back(std::move(child));
            }
        }
        return true;
    };
    // walk and fill call each other, so fill is declared before walk and given its body only here,
    // before the first call.
    fill = [&](uint32_t child, Storage& into, int depth) { return walk(child, into, depth); };
    root.name = entries[0].name;
    root.clsid = entries[0].clsid;
    // The root is no one's child; a link back to it now fails as an entry already visited.
    visited[0] = true;
    if (!fill(entries[0].child, root, 0)) return false;
    auto byName = [](auto& list) {
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return nameLess(a.name, b.name); });
    };
    // Names are unique within a storage (in the order's sense, so regardless
    // of case): of two entries of one name a reader would take whichever its
    // walk of the tree meets first, and another reader the other one.
    std::function<bool(Storage&)> sortAll = [&](Storage& s) {
        byName(s.streams);
        byName(s.storages);
        // Streams and storages share one set of names, so a stream "Data" and a storage "DATA"
        // clash. The pointers stay good because both lists are already sorted.
        std::vector<const std::u16string*> names;
        for (const Stream& c : s.streams) names.push_back(&c.name);
        for (const Storage& c : s.storages) names.push_back(&c.name);
        std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return nameLess(*a, *b); });
        // Sorting put equal names side by side, so comparing neighbours finds every duplicate.
        for (size_t i = 1; i < names.size(); ++i)
            if (!nameLess(*names[i - 1], *names[i]))
                return fail(error, QStringLiteral("the compound file holds two entries named %1 in one storage")
                                       .arg(QString::fromStdU16String(*names[i])));
        for (Storage& c : s.storages)
            if (!sortAll(c)) return false;
        return true;
    };
    return sortAll(root);
}

QByteArray CompoundFile::write(const Storage& root)
{
    constexpr uint32_t sectorSize = 4096;
    // A directory entry in the making. data points into the caller's tree, which must stay
    // unchanged until write() returns.
    struct Node {
        std::u16string name;
        uint8_t type;
        QByteArray clsid;
        const QByteArray* data = nullptr;
        uint32_t left = NoStream, right = NoStream, child = NoStream;
        uint32_t start = EndOfChain;
        qint64 size = 0;
    };
    std::vector<Node> nodes;
    nodes.push_back({u"Root Entry", 5, root.clsid});
    // Children of each storage, as a balanced tree of their sorted names.
    std::function<uint32_t(const Storage&)> add = [&](const Storage& storage) -> uint32_t {
        std::vector<uint32_t> children;
        for (const Stream& s : storage.streams) {
            children.push_back(uint32_t(nodes.size()));
            // Cut to 31 units, since the 64-byte name field also holds the terminator.
            nodes.push_back({s.name.substr(0, 31), 2, QByteArray(), &s.data});
            nodes.back().size = s.data.size();
        }
        for (const Storage& s : storage.storages) {
            const uint32_t at = uint32_t(nodes.size());
            children.push_back(at);
            nodes.push_back({s.name.substr(0, 31), 1, s.clsid});
            // Nodes are addressed by index, and the result is stored only after the call: add()
            // grows the vector, which can move its elements.
            const uint32_t sub = add(s);
            nodes[at].child = sub;
        }
        std::sort(children.begin(), children.end(), [&](uint32_t a, uint32_t b) { return nameLess(nodes[a].name, nodes[b].name); });
        std::function<uint32_t(int, int)> tree = [&](int lo, int hi) -> uint32_t {
            if (lo >= hi) return NoStream;
            // The middle child becomes the parent of both halves: of 5 children number 2 is on
            // top, with 1 and 4 below it and 0 and 3 below those.
            const int mid = (lo + hi) / 2;
            const uint32_t at = children[size_t(mid)];
            const uint32_t l = tree(lo, mid), r = tree(mid + 1, hi);
            nodes[at].left = l;
            nodes[at].right = r;
            return at;
        };
        return tree(0, int(children.size()));
    };
    nodes[0].child = add(root);

    // The mini stream holds every stream under 4096 bytes.
    QByteArray mini;
    std::vector<uint32_t> miniFat;
    for (Node& n : nodes) {
        if (n.type != 2 || n.size >= 4096 || n.size == 0) continue;
        const uint32_t first = uint32_t(miniFat.size()), count = uint32_t((n.size + 63) / 64);
        // A first stream of 100 bytes takes mini sectors 0 and 1: entry 0 holds 1, entry 1 holds
        // EndOfChain, and 28 zero bytes fill up the second.
        for (uint32_t i = 0; i < count; ++i) miniFat.push_back(i + 1 < count ? first + i + 1 : EndOfChain);
        n.start = first;
        mini.append(*n.data);
        mini.append(QByteArray(int(count * 64 - n.size), '\0'));
    }
    // Sectors: directory, mini FAT, mini stream, large streams, then the FAT.
    std::vector<uint32_t> fat;
    QByteArray body;
    auto place = [&](const QByteArray& bytes) -> uint32_t {
        if (bytes.isEmpty()) return EndOfChain;
        // The next sector number is the length of the FAT, so body must always hold exactly that
        // many sectors. 5000 bytes take 2 and are followed by 3192 zero bytes.
        const uint32_t first = uint32_t(fat.size()), count = uint32_t((bytes.size() + sectorSize - 1) / sectorSize);
        for (uint32_t i = 0; i < count; ++i) fat.push_back(i + 1 < count ? first + i + 1 : EndOfChain);
        body.append(bytes);
        body.append(QByteArray(int(qint64(count) * sectorSize - bytes.size()), '\0'));
        return first;
    };
    QByteArray dir(int(((nodes.size() * 128 + sectorSize - 1) / sectorSize) * sectorSize), '\0');
    // Unused entries need NoStream too: a zero link would point at entry 0, the root.
    for (qint64 i = 0; i < dir.size() / 128; ++i) {
        put32(dir, i * 128 + 0x44, NoStream);
        put32(dir, i * 128 + 0x48, NoStream);
        put32(dir, i * 128 + 0x4C, NoStream);
    }
    // The directory gets its sectors now, before anything else, but its content must wait until
    // place() has given every stream its start.
    const uint32_t dirStart = uint32_t(fat.size());
    const uint32_t dirSectors = uint32_t(dir.size() / sectorSize);
    for (uint32_t i = 0; i < dirSectors; ++i) fat.push_back(i + 1 < dirSectors ? dirStart + i + 1 : EndOfChain);
    body.append(QByteArray(dir.size(), '\0'));  // filled in below
    QByteArray miniFatBytes(int(miniFat.size() * 4), '\0');
    for (size_t i = 0; i < miniFat.size(); ++i) put32(miniFatBytes, qint64(i) * 4, miniFat[i]);
    const uint32_t miniFatStart = place(miniFatBytes);
    const uint32_t miniFatSectors = uint32_t((miniFatBytes.size() + sectorSize - 1) / sectorSize);
    // The root entry carries the mini stream, which is where readWithout() looks for it.
    nodes[0].start = place(mini);
    nodes[0].size = mini.size();
    for (Node& n : nodes)
        if (n.type == 2 && n.size >= 4096) {
            // Checked before the stream is copied into body. An empty array is how write() reports
            // that the tree is too large.
            if (qint64(body.size()) + n.size > qint64(440) * 1024 * 1024) return QByteArray();
            n.start = place(*n.data);
        }
    // FAT sectors at the end, each covering 1024 sectors (themselves included).
    uint32_t fatSectors = 0;
    while (uint64_t(fatSectors) * 1024 < fat.size() + fatSectors) ++fatSectors;
    // No DIFAT sectors are written, so the header's 109 slots are the limit: 109 * 1024 sectors of
    // 4096 bytes, 436 MiB with directory and FAT. The count includes the FAT itself: 1023 other
    // sectors need one FAT sector, 1024 need two.
    if (fatSectors > 109) return QByteArray();
    const uint32_t fatStart = uint32_t(fat.size());
    for (uint32_t i = 0; i < fatSectors; ++i) fat.push_back(FatSector);
    // Filled with 0xFF so that entries past the last sector read as FreeSector.
    QByteArray fatBytes(int(fatSectors * sectorSize), '\xFF');
    for (size_t i = 0; i < fat.size(); ++i) put32(fatBytes, qint64(i) * 4, fat[i]);
    body.append(fatBytes);

    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        const qint64 at = qint64(i) * 128;
        for (size_t c = 0; c < n.name.size(); ++c) put16(dir, at + qint64(2 * c), n.name[c]);
        // The length counts the terminator: the 10 units of "Root Entry" give 22 bytes.
        put16(dir, at + 0x40, uint16_t((n.name.size() + 1) * 2));
        dir[at + 0x42] = char(n.type);
        dir[at + 0x43] = char(1);  // black
        put32(dir, at + 0x44, n.left);
        put32(dir, at + 0x48, n.right);
        put32(dir, at + 0x4C, n.child);
        for (int c = 0; c < n.clsid.size() && c < 16; ++c) dir[at + 0x50 + c] = n.clsid[c];
        // An empty stream, or a root with no mini stream, has no sector and gets EndOfChain. A
        // storage has no data of its own and gets 0.
        put32(dir, at + 0x74, n.type == 1 ? 0 : (n.size ? n.start : EndOfChain));
        put32(dir, at + 0x78, uint32_t(n.size & 0xFFFFFFFF));
        put32(dir, at + 0x7C, uint32_t(n.size >> 32));
    }
    std::copy(dir.constBegin(), dir.constEnd(), body.begin() + qint64(dirStart) * sectorSize);

    // The header fills a whole 4096-byte sector, so that sector 0 begins at offset 4096 as
    // Reader::sector() computes it.
    QByteArray header(int(sectorSize), '\0');
    for (int i = 0; i < 8; ++i) header[i] = char(signature[i]);
    put16(header, 0x18, 0x003E);
    put16(header, 0x1A, 0x0004);
    put16(header, 0x1C, 0xFFFE);
    // These two shifts must agree with sectorSize (1 << 12 = 4096) and with the 64-byte pieces
    // used for the mini stream above.
    put16(header, 0x1E, 12);
    put16(header, 0x20, 6);
    put32(header, 0x28, dirSectors);
    put32(header, 0x2C, fatSectors);
    put32(header, 0x30, dirStart);
    put32(header, 0x38, 4096);
    put32(header, 0x3C, miniFatSectors ? miniFatStart : EndOfChain);
    put32(header, 0x40, miniFatSectors);
    put32(header, 0x44, EndOfChain);
    put32(header, 0x48, 0);
    // fatStart + i works because the FAT sectors were appended one after another.
    for (uint32_t i = 0; i < 109; ++i) put32(header, 0x4C + 4 * i, i < fatSectors ? fatStart + i : FreeSector);
    return header + body;
}

bool CompoundFile::streamExtent(const uchar* data, qint64 size, const std::u16string& name, qint64& offset, qint64& length)
{
    offset = length = 0;
    if (size < 512 || !std::equal(signature, signature + 8, data)) return false;
    // The header and the FAT as read() checks them, without the streams.
    const QByteArray header = QByteArray::fromRawData(reinterpret_cast<const char*>(data), 512);
    const uint16_t shift = get16(header, 0x1E);
    if ((shift != 9 && shift != 12) || get16(header, 0x1C) != 0xFFFE) return false;
    const uint32_t sectorSize = 1u << shift;
    const qint64 sectorCount = (size - sectorSize) / sectorSize + ((size % sectorSize) ? 1 : 0);
    const uint32_t fatSectors = get32(header, 0x2C), firstDir = get32(header, 0x30);
    if (sectorCount <= 0 || fatSectors > sectorCount) return false;
    // Gives -1 for a number outside the file, which also covers marks such as EndOfChain; callers
    // test for it before they read.
    auto at = [&](uint32_t sector) -> qint64 { return sector < sectorCount ? qint64(sector + 1) * sectorSize : -1; };
    // The FAT sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatList;
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(get32(header, 0x4C + 4 * i));
    uint32_t difat = get32(header, 0x44);
    for (qint64 n = 0; fatList.size() < fatSectors; ++n) {
        const qint64 o = at(difat);
        // A DIFAT chain that loops ends here, after at most as many steps as the file has sectors.
        if (n >= sectorCount || o < 0 || o + sectorSize > size) return false;
        const QByteArray sector = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + o, int(sectorSize));
        for (uint32_t i = 0; i + 1 < sectorSize / 4 && fatList.size() < fatSectors; ++i) fatList.push_back(get32(sector, 4 * i));
        difat = get32(sector, sectorSize - 4);
    }
    std::vector<uint32_t> fat;
    for (uint32_t i = 0; i < fatSectors; ++i) {
        const qint64 o = at(fatList[i]);
        if (o < 0 || o + sectorSize > size) return false;
        const QByteArray sector = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + o, int(sectorSize));
        for (uint32_t j = 0; j < sectorSize / 4; ++j) fat.push_back(get32(sector, 4 * j));
    }
    // Directory entries of the root's children: walk the directory chain.
    uint32_t dirSector = firstDir;
    // The step count ends a directory chain that loops. Entries are taken in the order they are
    // stored, without following the tree links.
    for (qint64 steps = 0; dirSector != EndOfChain && steps < sectorCount; ++steps) {
        const qint64 o = at(dirSector);
        if (o < 0 || o + sectorSize > size || dirSector >= fat.size()) return false;
        for (uint32_t e = 0; e < sectorSize / 128; ++e) {
            const QByteArray entry = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + o + e * 128, 128);
            if (uint8_t(entry[0x42]) != 2) continue;
            const uint16_t nameBytes = get16(entry, 0x40);
            // Lengths are compared first, without the terminator: 12 bytes match a name of 5
            // units. The comparison of units that follows is case-sensitive.
            if (nameBytes < 2 || nameBytes > 64 || (nameBytes / 2 - 1) != name.size()) continue;
            bool same = true;
            for (size_t c = 0; c < name.size() && same; ++c) same = get16(entry, qint64(2 * c)) == name[c];
            if (!same) continue;
            const qint64 streamSize = shift == 9 ? qint64(get32(entry, 0x78)) : qint64(get32(entry, 0x78)) | (qint64(get32(entry, 0x7C)) << 32);
            // A stream this small lies in the mini stream, which is not looked up here, so no
            // extent is given.
            if (streamSize < 4096) return false;
            // One piece: every sector's successor is the next sector.
            const uint32_t first = get32(entry, 0x74);
            const qint64 sectors = (streamSize + sectorSize - 1) / sectorSize;
            // 10000 bytes from sector 10 with 4096-byte sectors need entry 10 to hold 11, entry 11
            // to hold 12 and entry 12 EndOfChain. The sum is 64 bits wide so that a large first
            // cannot wrap round to a valid sector.
            for (qint64 k = 0; k < sectors; ++k) {
                const uint64_t sector = uint64_t(first) + uint64_t(k);
                if (sector >= fat.size()) return false;
                const uint32_t next = fat[size_t(sector)];
                if (k + 1 < sectors ? next != sector + 1 : next != EndOfChain) return false;
            }
            offset = qint64(first + 1) * sectorSize;
            // The FAT can cover more sectors than the file has, so the stream's last byte is
            // checked against the real size.
            if (offset + streamSize > size) return false;
            length = streamSize;
            return true;
        }
        dirSector = fat[dirSector];
    }
    return false;
}
