#include "msi/MsiTransform.h"

#include "msi/MsiPropertySet.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiStreamName.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/MsiTableRows.h"
#include "msi/MsiTransformCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Column = MsiTableRows::Column;
using Change = MsiTransformCodec::Change;

uint32_t failWith(QString* error, const QString& text, uint32_t code = MsiResult::FunctionFailed)
{
    if (error) *error = text;
    return code;
}

QString quoted(const QString& name)
{
    return QLatin1Char('`') + name + QLatin1Char('`');
}

bool readBounded(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MsiTransform::maxFileBytes) return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// The table streams of a transform by the names they stand for.
QMap<QString, const CompoundFile::Stream*> tableStreams(const CompoundFile::Storage& transform)
{
    QMap<QString, const CompoundFile::Stream*> out;
    for (const CompoundFile::Stream& s : transform.streams) {
        bool table = false;
        const QString name = QString::fromStdU16String(MsiStreamName::decode(s.name, table));
        if (table) out.insert(name, &s);
    }
    return out;
}

QString createStatement(const QString& table, const QList<Column>& columns)
{
    QStringList defs, keys;
    for (const Column& c : columns) {
        defs << c.sqlDefinition();
        if (c.key) keys << quoted(c.name);
    }
    if (keys.isEmpty() && !columns.isEmpty()) keys << quoted(columns[0].name);
    return QStringLiteral("CREATE TABLE %1 (%2 PRIMARY KEY %3)").arg(quoted(table), defs.join(QStringLiteral(", ")), keys.join(QLatin1Char(',')));
}

QString propertyOf(MsiHandle db, const QString& name)
{
    MsiTableRows table;
    if (!MsiTableRows::read(db, QStringLiteral("Property"), table, true)) return QString();
    for (const MsiTableRows::Row& row : table.rows)
        if (row.value(0).text == name) return row.value(1).text;
    return QString();
}

}  // namespace

QByteArray MsiTransform::transformClass()
{
    const unsigned char clsid[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return QByteArray(reinterpret_cast<const char*>(clsid), 16);
}

uint32_t MsiTransform::apply(MsiHandle db, const QString& path, QString* error)
{
    QByteArray bytes;
    if (!QFileInfo(path).isFile() || !readBounded(path, bytes)) return failWith(error, QStringLiteral("cannot read %1").arg(path), MsiResult::OpenFailed);
    CompoundFile::Storage transform;
    QString why;
    if (!CompoundFile::read(bytes, transform, &why)) return failWith(error, QStringLiteral("%1: %2").arg(path, why), MsiResult::OpenFailed);
    return apply(db, transform, error);
}

uint32_t MsiTransform::apply(MsiHandle db, const CompoundFile::Storage& transform, QString* error)
{
    const QMap<QString, const CompoundFile::Stream*> streams = tableStreams(transform);
    const auto* poolStream = streams.value(QStringLiteral("_StringPool"));
    const auto* dataStream = streams.value(QStringLiteral("_StringData"));
    if (!poolStream || !dataStream) return failWith(error, QStringLiteral("the transform has no string pool"), MsiResult::OpenFailed);
    MsiTransformCodec::Pool pool;
    QString why;
    if (!MsiTransformCodec::readPool(poolStream->data, dataStream->data, pool, &why)) return failWith(error, why, MsiResult::OpenFailed);

    const QStringList existing = MsiTableRows::tableNames(db);
    QSet<QString> present(existing.cbegin(), existing.cend());
    // Tables dropped and added.
    QStringList added;
    if (const auto* s = streams.value(QStringLiteral("_Tables"))) {
        QList<Change> changes;
        if (!MsiTransformCodec::readTable(s->data, QStringLiteral("_Tables"), MsiTransformCodec::tablesSchema(), pool, transform, changes, &why))
            return failWith(error, why);
        for (const Change& c : changes) {
            const QString name = c.values.value(0).text;
            if (!MsiSql::isIdentifier(name)) return failWith(error, QStringLiteral("the transform names a table %1").arg(name));
            if (c.kind == Change::Delete) {
                if (present.contains(name) && !MsiTableRows::run(db, QStringLiteral("DROP TABLE %1").arg(quoted(name)), &why)) return failWith(error, why);
                present.remove(name);
            } else if (!added.contains(name)) {
                added << name;
            }
        }
    }
    // Columns of added tables, and columns added to tables there are.
    QMap<QString, QMap<int, Column>> newColumns;
    if (const auto* s = streams.value(QStringLiteral("_Columns"))) {
        QList<Change> changes;
        if (!MsiTransformCodec::readTable(s->data, QStringLiteral("_Columns"), MsiTransformCodec::columnsSchema(), pool, transform, changes, &why))
            return failWith(error, why);
        QHash<QString, int> counted;
        for (const Change& c : changes) {
            if (c.kind == Change::Delete) continue;
            const QString table = c.values.value(0).text, name = c.values.value(2).text;
            if (!MsiSql::isIdentifier(table) || !MsiSql::isIdentifier(name))
                return failWith(error, QStringLiteral("the transform names a column %1.%2").arg(table, name));
            // A column without a number is the next one of its table.
            const int number = c.values.value(1).null ? ++counted[table] : c.values.value(1).number;
            counted[table] = std::max(counted.value(table), number);
            if (newColumns[table].size() >= 255) return failWith(error, QStringLiteral("the transform adds too many columns to %1").arg(table));
            newColumns[table].insert(number, Column::fromTypeCode(name, c.values.value(3).number));
        }
    }
    for (const QString& table : added) {
        if (present.contains(table)) continue;
        const QList<Column> columns = newColumns.value(table).values();
        if (columns.isEmpty()) return failWith(error, QStringLiteral("the transform adds the table %1 without columns").arg(table));
        if (!MsiTableRows::run(db, createStatement(table, columns), &why)) return failWith(error, why);
        present.insert(table);
        newColumns.remove(table);
    }
    for (auto it = newColumns.cbegin(); it != newColumns.cend(); ++it) {
        if (!present.contains(it.key())) continue;
        MsiTableRows schema;
        if (!MsiTableRows::read(db, it.key(), schema, false, &why)) return failWith(error, why);
        QSet<QString> have;
        for (const Column& c : schema.columns) have.insert(c.name);
        for (const Column& c : it.value()) {
            if (have.contains(c.name)) continue;
            if (!MsiTableRows::run(db, QStringLiteral("ALTER TABLE %1 ADD %2").arg(quoted(it.key()), c.sqlDefinition()), &why))
                return failWith(error, why);
        }
    }

    // Row changes, table by table.
    for (auto it = streams.cbegin(); it != streams.cend(); ++it) {
        const QString& table = it.key();
        if (table == QLatin1String("_StringPool") || table == QLatin1String("_StringData") || table == QLatin1String("_Tables")
            || table == QLatin1String("_Columns"))
            continue;
        if (!present.contains(table)) return failWith(error, QStringLiteral("the transform changes the table %1, which the database does not have").arg(table));
        MsiTableRows schema;
        if (!MsiTableRows::read(db, table, schema, false, &why)) return failWith(error, why);
        QList<Change> changes;
        if (!MsiTransformCodec::readTable(it.value()->data, table, schema.columns, pool, transform, changes, &why)) return failWith(error, why);
        for (const Change& c : changes) {
            if (c.kind == Change::Delete) {
                if (!schema.remove(db, c.values, &why)) return failWith(error, why);
                continue;
            }
            const QList<int> columns = c.columns(schema.columns);
            const bool ok = schema.exists(db, c.values, &why) ? schema.update(db, c.values, columns, &why)
                                                              : schema.insert(db, c.values, columns, &why);
            if (!ok) return failWith(error, why);
        }
    }
    return MsiResult::Success;
}

uint32_t MsiTransform::generate(MsiHandle db, MsiHandle reference, const QString& path, QString* error)
{
    const QStringList now = MsiTableRows::tableNames(db), before = MsiTableRows::tableNames(reference);
    if (now.isEmpty() || before.isEmpty()) return failWith(error, QStringLiteral("not two open databases"), MsiResult::InvalidHandle);
    QList<Change> tableChanges, columnChanges;
    QMap<QString, QPair<QList<Column>, QList<Change>>> rowChanges;
    auto tableRow = [](const QString& name, Change::Kind kind) {
        Change c;
        c.kind = kind;
        c.wholeColumns = 1;
        MsiTableRows::Value v;
        v.null = false;
        v.text = name;
        c.values << v;
        return c;
    };
    auto columnRow = [](const QString& table, int number, const Column& column) {
        Change c;
        c.kind = Change::Whole;
        c.wholeColumns = 4;
        MsiTableRows::Value t, n, name, type;
        t.null = n.null = name.null = type.null = false;
        t.text = table;
        n.number = number;
        name.text = column.name;
        type.number = column.typeCode();
        c.values << t << n << name << type;
        return c;
    };
    QString why;
    for (const QString& table : before)
        if (!now.contains(table)) tableChanges << tableRow(table, Change::Delete);
    for (const QString& table : now) {
        MsiTableRows mine, theirs;
        if (!MsiTableRows::read(db, table, mine, true, &why)) return failWith(error, why);
        const bool isNew = !before.contains(table);
        if (isNew) {
            tableChanges << tableRow(table, Change::Whole);
        } else if (!MsiTableRows::read(reference, table, theirs, true, &why)) {
            return failWith(error, why);
        }
        // Columns: the same, or the reference's followed by added ones.
        const int kept = isNew ? 0 : int(theirs.columns.size());
        if (!isNew && (kept > mine.columns.size() || mine.columns.mid(0, kept) != theirs.columns))
            return failWith(error, QStringLiteral("the columns of the table %1 changed; a transform can only add columns").arg(table));
        for (int i = kept; i < mine.columns.size(); ++i) columnChanges << columnRow(table, i + 1, mine.columns[i]);

        QHash<QString, int> old;
        for (int i = 0; i < theirs.rows.size(); ++i) old.insert(theirs.keyOf(theirs.rows[i]), i);
        QList<Change> changes;
        QSet<QString> seen;
        for (const MsiTableRows::Row& row : mine.rows) {
            const QString key = mine.keyOf(row);
            seen.insert(key);
            const auto found = old.constFind(key);
            if (found == old.constEnd()) {
                Change c;
                c.kind = Change::Whole;
                c.wholeColumns = int(mine.columns.size());
                c.values = row;
                changes << c;
                continue;
            }
            const MsiTableRows::Row& was = theirs.rows[found.value()];
            uint32_t mask = 0;
            bool whole = false;
            for (int i = 0; i < mine.columns.size(); ++i) {
                const MsiTableRows::Value before = i < was.size() ? was[i] : MsiTableRows::Value{};
                if (row[i] == before || mine.columns[i].key) continue;
                if (i == 0 || i >= 16) whole = true;
                else mask |= 1u << i;
            }
            if (!whole && mask == 0) continue;
            Change c;
            c.kind = whole ? Change::Whole : Change::Masked;
            c.wholeColumns = int(mine.columns.size());
            c.mask = mask;
            c.values = row;
            changes << c;
        }
        for (const MsiTableRows::Row& row : theirs.rows) {
            if (seen.contains(theirs.keyOf(row))) continue;
            Change c;
            c.kind = Change::Delete;
            c.values = row;
            changes << c;
        }
        if (!changes.isEmpty()) rowChanges.insert(table, qMakePair(mine.columns, changes));
    }
    if (tableChanges.isEmpty() && columnChanges.isEmpty() && rowChanges.isEmpty()) return NoData;

    MsiTransformCodec::PoolWriter pool;
    MsiTransformCodec::collectStrings(QStringLiteral("_Tables"), MsiTransformCodec::tablesSchema(), tableChanges, pool);
    MsiTransformCodec::collectStrings(QStringLiteral("_Columns"), MsiTransformCodec::columnsSchema(), columnChanges, pool);
    for (auto it = rowChanges.cbegin(); it != rowChanges.cend(); ++it)
        MsiTransformCodec::collectStrings(it.key(), it.value().first, it.value().second, pool);
    CompoundFile::Storage root;
    root.clsid = transformClass();
    QByteArray poolBytes, dataBytes;
    pool.finish(poolBytes, dataBytes);
    auto tableName = [](const QString& name) { return MsiStreamName::encode(name.toStdU16String(), true); };
    root.streams.push_back({tableName(QStringLiteral("_StringPool")), poolBytes});
    root.streams.push_back({tableName(QStringLiteral("_StringData")), dataBytes});
    std::vector<CompoundFile::Stream> binaries;
    if (!tableChanges.isEmpty())
        root.streams.push_back({tableName(QStringLiteral("_Tables")),
                                MsiTransformCodec::writeTable(QStringLiteral("_Tables"), MsiTransformCodec::tablesSchema(), tableChanges, pool, binaries)});
    if (!columnChanges.isEmpty())
        root.streams.push_back({tableName(QStringLiteral("_Columns")),
                                MsiTransformCodec::writeTable(QStringLiteral("_Columns"), MsiTransformCodec::columnsSchema(), columnChanges, pool, binaries)});
    for (auto it = rowChanges.cbegin(); it != rowChanges.cend(); ++it)
        root.streams.push_back({tableName(it.key()), MsiTransformCodec::writeTable(it.key(), it.value().first, it.value().second, pool, binaries)});
    for (CompoundFile::Stream& s : binaries) root.streams.push_back(std::move(s));
    const QByteArray file = CompoundFile::write(root);
    if (file.isEmpty()) return failWith(error, QStringLiteral("the transform is too large"));
    if (!writeFile(path, file, &why)) return failWith(error, why);
    return MsiResult::Success;
}

uint32_t MsiTransform::createSummaryInfo(MsiHandle db, MsiHandle reference, const QString& path, int errorConditions, int validation,
                                         QString* error)
{
    QByteArray bytes;
    CompoundFile::Storage transform;
    QString why;
    if (!readBounded(path, bytes) || !CompoundFile::read(bytes, transform, &why))
        return failWith(error, QStringLiteral("cannot read the transform %1 %2").arg(path, why), MsiResult::OpenFailed);
    auto summaryOf = [](MsiHandle database, unsigned property) {
        MsiHandle summary = 0;
        QString value;
        if (MsiSummaryInfo::open(database, QString(), summary) == MsiResult::Success) {
            MsiSummaryInfo::getString(summary, property, value);
            MsiRecord::closeHandle(summary);
        }
        return value;
    };
    auto pageCount = [](MsiHandle database) {
        MsiHandle summary = 0;
        int32_t value = 0;
        if (MsiSummaryInfo::open(database, QString(), summary) == MsiResult::Success) {
            MsiSummaryInfo::getInteger(summary, MsiSummaryInfo::PageCount, value);
            MsiRecord::closeHandle(summary);
        }
        return value;
    };
    QMap<unsigned, QVariant> properties;
    properties.insert(MsiSummaryInfo::Codepage, 1252);
    properties.insert(MsiSummaryInfo::Title, QStringLiteral("Transform"));
    properties.insert(MsiSummaryInfo::Template, summaryOf(reference, MsiSummaryInfo::Template));
    properties.insert(MsiSummaryInfo::LastAuthor, summaryOf(db, MsiSummaryInfo::Template));
    properties.insert(MsiSummaryInfo::RevisionNumber,
                      propertyOf(reference, QStringLiteral("ProductCode")) + propertyOf(reference, QStringLiteral("ProductVersion")) + QLatin1Char(';')
                          + propertyOf(db, QStringLiteral("ProductCode")) + propertyOf(db, QStringLiteral("ProductVersion")) + QLatin1Char(';')
                          + propertyOf(db, QStringLiteral("UpgradeCode")));
    properties.insert(MsiSummaryInfo::PageCount, pageCount(db));
    properties.insert(MsiSummaryInfo::CharacterCount, int((uint32_t(validation & 0xFFFF) << 16) | uint32_t(errorConditions & 0xFFFF)));
    const std::u16string name(MsiPropertySet::streamName);
    auto& streams = transform.streams;
    streams.erase(std::remove_if(streams.begin(), streams.end(), [&](const CompoundFile::Stream& s) { return s.name == name; }), streams.end());
    streams.push_back({name, MsiPropertySet::write(properties)});
    const QByteArray file = CompoundFile::write(transform);
    if (file.isEmpty() || !writeFile(path, file, &why)) return failWith(error, why.isEmpty() ? QStringLiteral("cannot write %1").arg(path) : why);
    return MsiResult::Success;
}

bool MsiTransform::writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot write beside %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    bool ok = true;
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += std::max<ssize_t>(n, 0);
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(pattern.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) == 0;
    if (!ok) {
        ::unlink(pattern.constData());
        if (error) *error = QStringLiteral("cannot write %1").arg(path);
    }
    return ok;
}
