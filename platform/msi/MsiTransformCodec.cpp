#include "msi/MsiTransformCodec.h"

#include "msi/MsiStreamName.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

bool fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

uint32_t getRaw(const QByteArray& b, qint64 at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

void putRaw(QByteArray& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

int fieldBytes(const MsiTableRows::Column& c, int refBytes)
{
    if (c.kind == 's') return refBytes;
    if (c.kind == 'v') return 2;
    return c.size == 2 ? 2 : 4;
}

QString decodeText(const QByteArray& bytes, int codepage)
{
    if (codepage == 65001) return QString::fromUtf8(bytes);
    bool ascii = true;
    for (char c : bytes) ascii = ascii && uchar(c) < 0x80;
    if (ascii) return QString::fromLatin1(bytes);
    QStringDecoder decoder(codepage == 0 || codepage == 1252 ? "windows-1252" : QByteArray("windows-") + QByteArray::number(codepage));
    if (decoder.isValid()) return decoder.decode(bytes);
    return QString::fromLatin1(bytes);
}

// The name of the stream that holds a binary value: "<table>.<key>..." of the row.
std::u16string binaryStreamName(const QString& table, const QList<MsiTableRows::Column>& schema, const MsiTableRows::Row& row)
{
    QString name = table;
    for (int i = 0; i < schema.size(); ++i) {
        if (!schema[i].key) continue;
        const MsiTableRows::Value& v = row.value(i);
        name += QLatin1Char('.') + (v.null ? QString() : schema[i].kind == 'i' ? QString::number(v.number) : v.text);
    }
    return MsiStreamName::encode(name.toStdU16String(), false);
}

}  // namespace

QList<int> MsiTransformCodec::Change::columns(const QList<MsiTableRows::Column>& schema) const
{
    QList<int> out;
    for (int i = 0; i < schema.size(); ++i) {
        if (kind == Whole) {
            if (i < wholeColumns) out << i;
        } else if (schema[i].key || (kind == Masked && i < 32 && (mask & (1u << i)))) {
            out << i;
        }
    }
    return out;
}

QList<MsiTableRows::Column> MsiTransformCodec::tablesSchema()
{
    return {MsiTableRows::Column::fromTypeCode(QStringLiteral("Name"), 0x2D40)};
}

QList<MsiTableRows::Column> MsiTransformCodec::columnsSchema()
{
    return {MsiTableRows::Column::fromTypeCode(QStringLiteral("Table"), 0x2D40), MsiTableRows::Column::fromTypeCode(QStringLiteral("Number"), 0x2502),
            MsiTableRows::Column::fromTypeCode(QStringLiteral("Name"), 0x0D40), MsiTableRows::Column::fromTypeCode(QStringLiteral("Type"), 0x0502)};
}

bool MsiTransformCodec::readPool(const QByteArray& pool, const QByteArray& data, Pool& out, QString* error)
{
    out = Pool{};
    if (pool.size() < 4 || pool.size() % 4) return fail(error, QStringLiteral("the string pool is damaged"));
    if (pool.size() / 4 > maxStrings) return fail(error, QStringLiteral("the string pool holds too many strings"));
    const uint32_t high = getRaw(pool, 2, 2);
    out.codepage = int(getRaw(pool, 0, 2) | ((high & 0x7FFF) << 16));
    out.refBytes = (high & 0x8000) ? 3 : 2;
    out.strings.push_back(QString());
    qint64 offset = 0;
    for (qint64 at = 4; at + 4 <= pool.size();) {
        uint32_t length = getRaw(pool, at, 2);
        const uint32_t refs = getRaw(pool, at + 2, 2);
        if (length == 0 && refs == 0) {
            out.strings.push_back(QString());
            at += 4;
            continue;
        }
        if (length == 0) {
            // A string of 64 KiB or more: its length is the next pair, the high part in refs.
            if (at + 8 > pool.size()) return fail(error, QStringLiteral("the string pool is damaged"));
            length = getRaw(pool, at + 4, 2) | (getRaw(pool, at + 6, 2) << 16);
            at += 8;
        } else {
            at += 4;
        }
        if (offset + length > data.size()) return fail(error, QStringLiteral("the string pool runs past its data"));
        out.strings.push_back(decodeText(data.mid(offset, length), out.codepage));
        offset += length;
    }
    return true;
}

bool MsiTransformCodec::readTable(const QByteArray& stream, const QString& table, const QList<MsiTableRows::Column>& schema,
                                  const Pool& pool, const CompoundFile::Storage& storage, QList<Change>& out, QString* error)
{
    out.clear();
    if (schema.isEmpty()) return fail(error, QStringLiteral("the table %1 has no columns").arg(table));
    for (qint64 at = 0; at < stream.size();) {
        if (out.size() >= maxChanges) return fail(error, QStringLiteral("the transform changes too many rows of %1").arg(table));
        if (at + 2 > stream.size()) return fail(error, QStringLiteral("a row of %1 in the transform is cut short").arg(table));
        Change change;
        change.mask = getRaw(stream, at, 2);
        if (change.mask == 0) change.kind = Change::Delete;
        else if (change.mask & 1) change.kind = Change::Whole;
        else change.kind = Change::Masked;
        if (change.kind == Change::Whole) {
            change.wholeColumns = int(change.mask >> 8);
            if (change.wholeColumns == 0 || change.wholeColumns > schema.size())
                return fail(error, QStringLiteral("a row of %1 in the transform names more columns than the table has").arg(table));
        } else if (change.kind == Change::Masked && schema.size() < 16 && (change.mask >> schema.size()) != 0) {
            return fail(error, QStringLiteral("a row of %1 in the transform names columns the table does not have").arg(table));
        }
        const QList<int> carried = change.columns(schema);
        qint64 size = 2;
        for (int c : carried) size += fieldBytes(schema[c], pool.refBytes);
        if (at + size > stream.size()) return fail(error, QStringLiteral("a row of %1 in the transform is cut short").arg(table));
        for (int i = 0; i < schema.size(); ++i) change.values << MsiTableRows::Value{};
        qint64 offset = at + 2;
        QList<int> binaries;
        for (int c : carried) {
            const MsiTableRows::Column& col = schema[c];
            const int bytes = fieldBytes(col, pool.refBytes);
            const uint32_t raw = getRaw(stream, offset, bytes);
            offset += bytes;
            MsiTableRows::Value& v = change.values[c];
            if (col.kind == 's') {
                if (raw >= uint32_t(pool.strings.size()))
                    return fail(error, QStringLiteral("a row of %1 in the transform names a string the pool does not have").arg(table));
                v.text = pool.strings[int(raw)];
                v.null = v.text.isEmpty();
            } else if (col.kind == 'i') {
                v.null = raw == 0;
                if (!v.null) v.number = bytes == 2 ? int32_t(raw) - 0x8000 : int32_t(raw ^ 0x80000000u);
            } else {
                binaries << c;
            }
        }
        for (int c : binaries) {
            const CompoundFile::Stream* s = storage.stream(binaryStreamName(table, schema, change.values));
            if (s) {
                change.values[c].null = false;
                change.values[c].bytes = s->data;
            }
        }
        out << change;
        at += size;
    }
    return true;
}

uint32_t MsiTransformCodec::PoolWriter::id(const QString& text)
{
    if (text.isEmpty()) return 0;
    const auto it = m_ids.constFind(text);
    if (it != m_ids.constEnd()) {
        ++m_refs[int(it.value() - 1)];
        return it.value();
    }
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (!ascii) m_utf8 = true;
    m_strings << text.toUtf8();
    m_refs << 1;
    const uint32_t n = uint32_t(m_strings.size());
    m_ids.insert(text, n);
    return n;
}

void MsiTransformCodec::PoolWriter::finish(QByteArray& pool, QByteArray& data) const
{
    // Texts are written as UTF-8 (code page 65001) once any is not ASCII,
    // so no character is lost; plain ASCII keeps the common code page.
    pool.clear();
    data.clear();
    putRaw(pool, m_utf8 ? 65001 : 1252, 2);
    putRaw(pool, refBytes() == 3 ? 0x8000 : 0, 2);
    for (int i = 0; i < m_strings.size(); ++i) {
        const uint32_t length = uint32_t(m_strings[i].size());
        const uint32_t refs = std::min<uint32_t>(m_refs[i], 0xFFFF);
        if (length > 0xFFFF) {
            putRaw(pool, 0, 2);
            putRaw(pool, refs, 2);
            putRaw(pool, length & 0xFFFF, 2);
            putRaw(pool, length >> 16, 2);
        } else {
            putRaw(pool, length, 2);
            putRaw(pool, refs, 2);
        }
        data.append(m_strings[i]);
    }
}

void MsiTransformCodec::collectStrings(const QString& table, const QList<MsiTableRows::Column>& schema, const QList<Change>& changes,
                                       PoolWriter& pool)
{
    (void)table;
    for (const Change& change : changes)
        for (int c : change.columns(schema))
            if (schema[c].kind == 's') pool.id(change.values.value(c).null ? QString() : change.values.value(c).text);
}

QByteArray MsiTransformCodec::writeTable(const QString& table, const QList<MsiTableRows::Column>& schema, const QList<Change>& changes,
                                         PoolWriter& pool, std::vector<CompoundFile::Stream>& streams)
{
    QByteArray out;
    const int refBytes = pool.refBytes();
    for (const Change& change : changes) {
        uint32_t mask = change.mask;
        if (change.kind == Change::Delete) mask = 0;
        else if (change.kind == Change::Whole) mask = 1 | (uint32_t(change.wholeColumns) << 8);
        putRaw(out, mask, 2);
        for (int c : change.columns(schema)) {
            const MsiTableRows::Column& col = schema[c];
            const MsiTableRows::Value& v = change.values.value(c);
            if (col.kind == 's') {
                putRaw(out, v.null ? 0 : pool.id(v.text), refBytes);
            } else if (col.kind == 'i') {
                putRaw(out, v.null ? 0 : (col.size == 2 ? uint32_t(v.number + 0x8000) & 0xFFFF : uint32_t(v.number) ^ 0x80000000u),
                       col.size == 2 ? 2 : 4);
            } else {
                putRaw(out, 0, 2);
                if (!v.null) streams.push_back({binaryStreamName(table, schema, change.values), v.bytes});
            }
        }
    }
    return out;
}
