// A transform, patch or package file from outside: the compound-file readers, the
// string pool and table-stream decoder, and the summary-information reader
// take it without a database. What the reader accepts must write back and
// read again to the same streams, and read again without one root stream to
// the rest.
#include "msi/CompoundFile.h"
#include "msi/MsiPropertySet.h"
#include "msi/MsiStreamName.h"
#include "msi/MsiTransformCodec.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

bool same(const CompoundFile::Storage& a, const CompoundFile::Storage& b)
{
    if (a.streams.size() != b.streams.size() || a.storages.size() != b.storages.size()) return false;
    for (size_t i = 0; i < a.streams.size(); ++i)
        if (a.streams[i].name.substr(0, 31) != b.streams[i].name || a.streams[i].data != b.streams[i].data) return false;
    for (size_t i = 0; i < a.storages.size(); ++i)
        if (!same(a.storages[i], b.storages[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The in-place reader of a package's large streams stays inside the file.
    for (const std::u16string& name : {MsiStreamName::encode(u"main.cab", false), MsiStreamName::encode(u"_StringData", true)}) {
        qint64 offset = 0, length = 0;
        if (CompoundFile::streamExtent(data, qint64(size), name, offset, length) && (offset < 0 || length < 4096 || offset + length > qint64(size)))
            __builtin_trap();
    }
    CompoundFile::Storage root;
    if (!CompoundFile::read(bytes, root)) return 0;

    // Names longer than 31 units cannot be written back; the rest must round-trip.
    bool longNames = false;
    std::function<void(const CompoundFile::Storage&)> check = [&](const CompoundFile::Storage& s) {
        for (const auto& st : s.streams) longNames = longNames || st.name.size() > 31;
        for (const auto& sub : s.storages) {
            longNames = longNames || sub.name.size() > 31;
            check(sub);
        }
    };
    check(root);
    // Leaving a root stream out (as a package's cached copy leaves its
    // cabinet out) reads the rest the same.
    if (!root.streams.empty()) {
        CompoundFile::Storage without;
        const std::u16string left = root.streams.front().name;
        if (!CompoundFile::readWithout(bytes, {left}, without) || without.stream(left) || without.streams.size() + 1 != root.streams.size()
            || without.storages.size() != root.storages.size())
            __builtin_trap();
    }
    const QByteArray again = CompoundFile::write(root);
    CompoundFile::Storage back;
    if (!longNames && !again.isEmpty() && (!CompoundFile::read(again, back) || !same(root, back))) __builtin_trap();

    const CompoundFile::Stream* pool = root.stream(MsiStreamName::encode(u"_StringPool", true));
    const CompoundFile::Stream* strings = root.stream(MsiStreamName::encode(u"_StringData", true));
    MsiTransformCodec::Pool decoded;
    if (pool && strings && MsiTransformCodec::readPool(pool->data, strings->data, decoded)) {
        const QList<MsiTableRows::Column> property{MsiTableRows::Column::fromTypeCode(QStringLiteral("Property"), 0x2D48),
                                                   MsiTableRows::Column::fromTypeCode(QStringLiteral("Value"), 0x0F00)};
        const QList<MsiTableRows::Column> mixed{MsiTableRows::Column::fromTypeCode(QStringLiteral("K"), 0x2D48),
                                                MsiTableRows::Column::fromTypeCode(QStringLiteral("N"), 0x1502),
                                                MsiTableRows::Column::fromTypeCode(QStringLiteral("L"), 0x0104),
                                                MsiTableRows::Column::fromTypeCode(QStringLiteral("B"), 0x1900)};
        for (const auto& s : root.streams) {
            bool table = false;
            const QString name = QString::fromStdU16String(MsiStreamName::decode(s.name, table));
            if (!table) continue;
            QList<MsiTransformCodec::Change> changes;
            MsiTransformCodec::readTable(s.data, name, MsiTransformCodec::tablesSchema(), decoded, root, changes);
            MsiTransformCodec::readTable(s.data, name, MsiTransformCodec::columnsSchema(), decoded, root, changes);
            MsiTransformCodec::readTable(s.data, name, property, decoded, root, changes);
            MsiTransformCodec::readTable(s.data, name, mixed, decoded, root, changes);
        }
    }
    if (const CompoundFile::Stream* summary = root.stream(MsiPropertySet::streamName)) {
        QMap<unsigned, QVariant> properties;
        MsiPropertySet::read(summary->data, properties);
    }
    return 0;
}
