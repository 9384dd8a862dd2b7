#include "msi/MsiSql.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

namespace {

QString quoted(const QString& name)
{
    return QLatin1Char('`') + name + QLatin1Char('`');
}

QString whereClause(const QList<MsiSql::Value>& where, QList<QVariant>& params)
{
    QStringList terms;
    for (const auto& term : where) {
        terms << quoted(term.column) + QStringLiteral("=?");
        params << term.value;
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

QStringList columnsOf(const QList<MsiSql::Value>& values)
{
    QStringList columns;
    for (const auto& v : values) columns << v.column;
    return columns;
}

}  // namespace

bool MsiSql::isIdentifier(const QString& name)
{
    if (name.isEmpty() || name.size() > 72 || name[0].isDigit()) return false;
    for (QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || c.isDigit() || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!ok) return false;
    }
    return true;
}

bool MsiSql::hasColumns(MsiHandle db, const QString& table, const QStringList& columns)
{
    if (!isIdentifier(table) || !MsiDatabase::tableExists(db, table)) return false;
    const QStringList known = MsiDatabase::columnNames(db, table);
    for (const QString& column : columns) {
        if (!isIdentifier(column) || !known.contains(column)) return false;
    }
    return true;
}

bool MsiSql::select(MsiHandle db, const QString& table, const QStringList& columns, const QList<Value>& where,
                    QString& sql, QList<QVariant>& params)
{
    sql.clear();
    params.clear();
    if (columns.isEmpty() || !hasColumns(db, table, columns + columnsOf(where))) return false;
    QStringList names;
    for (const QString& c : columns) names << quoted(c);
    sql = QStringLiteral("SELECT ") + names.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + quoted(table)
          + whereClause(where, params);
    return true;
}

bool MsiSql::insert(MsiHandle db, const QString& table, const QList<Value>& values, QString& sql,
                    QList<QVariant>& params)
{
    sql.clear();
    params.clear();
    if (values.isEmpty() || !hasColumns(db, table, columnsOf(values))) return false;
    QStringList names, markers;
    for (const auto& v : values) {
        names << quoted(v.column);
        markers << QStringLiteral("?");
        params << v.value;
    }
    sql = QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") + names.join(QLatin1Char(','))
          + QStringLiteral(") VALUES (") + markers.join(QLatin1Char(',')) + QLatin1Char(')');
    return true;
}

bool MsiSql::update(MsiHandle db, const QString& table, const QList<Value>& values, const QList<Value>& where,
                    QString& sql, QList<QVariant>& params)
{
    sql.clear();
    params.clear();
    if (values.isEmpty() || where.isEmpty() || !hasColumns(db, table, columnsOf(values) + columnsOf(where))) return false;
    QStringList sets;
    for (const auto& v : values) {
        sets << quoted(v.column) + QStringLiteral("=?");
        params << v.value;
    }
    sql = QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" SET ") + sets.join(QLatin1Char(','))
          + whereClause(where, params);
    return true;
}

bool MsiSql::remove(MsiHandle db, const QString& table, const QList<Value>& where, QString& sql,
                    QList<QVariant>& params)
{
    sql.clear();
    params.clear();
    if (where.isEmpty() || !hasColumns(db, table, columnsOf(where))) return false;
    sql = QStringLiteral("DELETE FROM ") + quoted(table) + whereClause(where, params);
    return true;
}

MsiHandle MsiSql::paramRecord(const QList<QVariant>& params)
{
    if (params.isEmpty()) return 0;
    const MsiHandle record = MsiRecord::create(unsigned(params.size()));
    if (!record) return 0;
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        uint32_t rc = MsiResult::Success;
        if (!v.isValid() || v.isNull()) continue;  // stays null
        if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::LongLong)
            rc = MsiRecord::setInteger(record, unsigned(i + 1), int32_t(v.toLongLong()));
        else
            rc = MsiRecord::setString(record, unsigned(i + 1), v.toString());
        if (rc != MsiResult::Success) {
            MsiRecord::closeHandle(record);
            return 0;
        }
    }
    return record;
}

uint32_t MsiSql::run(MsiHandle db, const QString& sql, const QList<QVariant>& params)
{
    MsiHandle view = 0;
    uint32_t rc = MsiView::open(db, sql, view);
    if (rc != MsiResult::Success) return rc;
    MsiHandle record = paramRecord(params);
    if (!params.isEmpty() && !record) rc = MsiResult::InvalidParameter;
    else rc = MsiView::execute(view, record);
    if (record) MsiRecord::closeHandle(record);
    MsiView::close(view);
    return rc;
}
