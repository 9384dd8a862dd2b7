#pragma once

#include "msi/CompoundFile.h"
#include "msi/MsiTableRows.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>

// The streams of an installer transform, without a database: the string
// pool (_StringPool, _StringData) and the table streams, each a list of
// row changes. A row starts with a 16-bit mask: 0 deletes the row its key
// columns name; an odd mask holds the first (mask >> 8) columns whole (a
// row added or replaced); an even one holds the key columns and the
// columns whose bits are set (a row changed). Texts are string-pool ids
// (2 bytes, or 3 when the pool says so), integers are stored offset (2
// bytes + 0x8000, 4 bytes ^ 0x80000000, 0 for null), a binary value is a
// stream of its own named "<table>.<key>[.<key>...]". Everything read is
// outside input: ids, sizes and counts are checked and bounded.
class MsiTransformCodec {
public:
    struct Change {
        enum Kind { Delete, Whole, Masked } kind = Delete;
        uint32_t mask = 0;
        int wholeColumns = 0;  // for Whole
        MsiTableRows::Row values;  // one value a column of the table (unused ones null)
        // The columns the change carries (keys and masked, or the whole ones).
        QList<int> columns(const QList<MsiTableRows::Column>& schema) const;
    };
    struct Pool {
        QVector<QString> strings;  // [0] is the null string
        int refBytes = 2;
        int codepage = 0;
    };

    static constexpr int maxStrings = 1 << 22;
    static constexpr int maxChanges = 1000000;

    // The fixed columns of the transform's _Tables and _Columns streams.
    static QList<MsiTableRows::Column> tablesSchema();
    static QList<MsiTableRows::Column> columnsSchema();

    static bool readPool(const QByteArray& pool, const QByteArray& data, Pool& out, QString* error = nullptr);
    // Decodes a table stream of storage against the table's columns.
    static bool readTable(const QByteArray& stream, const QString& table, const QList<MsiTableRows::Column>& schema,
                          const Pool& pool, const CompoundFile::Storage& storage, QList<Change>& out,
                          QString* error = nullptr);

    // The writing side: strings get ids as they are first used.
    class PoolWriter {
    public:
        uint32_t id(const QString& text);
        // The two pool streams; refBytes() is 3 past 65535 strings.
        void finish(QByteArray& pool, QByteArray& data) const;
        int refBytes() const { return m_strings.size() > 0xFFFF ? 3 : 2; }

    private:
        QList<QByteArray> m_strings;
        QList<uint32_t> m_refs;
        QHash<QString, uint32_t> m_ids;
        bool m_utf8 = false;
    };
    // Encodes changes of table (strings already given ids by pool, so
    // refBytes is final); binary values become streams appended to streams.
    static QByteArray writeTable(const QString& table, const QList<MsiTableRows::Column>& schema, const QList<Change>& changes,
                                 PoolWriter& pool, std::vector<CompoundFile::Stream>& streams);
    // Gives ids to every text of changes (call for every table before writeTable).
    static void collectStrings(const QString& table, const QList<MsiTableRows::Column>& schema, const QList<Change>& changes,
                               PoolWriter& pool);
};
