#pragma once

#include "msi/MsiTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// A table of an open database as plain values, for comparing and changing
// whole tables: its columns (name, type, key) and rows. Texts, integers and
// binary values are read through the database library's records, so every
// character of a value is kept.
class MsiTableRows {
public:
    struct Column {
        QString name;
        char kind = 's';  // 's' text, 'i' integer, 'v' binary (a stream)
        int size = 0;     // the text's most characters (0: any), or 2 or 4 bytes
        bool nullable = false;
        bool localizable = false;
        bool key = false;
        // The column's type as the installer's _Columns table stores it.
        int typeCode() const;
        static Column fromTypeCode(const QString& name, int code);
        // "s72", "I2", "L0", "v0": the export format's type.
        QString typeText() const;
        // The column in a CREATE TABLE or ALTER TABLE statement.
        QString sqlDefinition() const;
        bool operator==(const Column& o) const
        {
            return name == o.name && kind == o.kind && size == o.size && nullable == o.nullable && key == o.key;
        }
    };
    struct Value {
        bool null = true;
        QString text;
        int32_t number = 0;
        QByteArray bytes;
        bool operator==(const Value& o) const
        {
            return null == o.null && (null || (text == o.text && number == o.number && bytes == o.bytes));
        }
        bool operator!=(const Value& o) const { return !(*this == o); }
    };
    using Row = QList<Value>;

    // The most rows and bytes a table read here may hold.
    static constexpr int maxRows = 1000000;
    static constexpr qint64 maxBinaryBytes = qint64(1) << 30;

    QString table;
    QList<Column> columns;
    QList<Row> rows;

    // The stored tables of db (from _Tables).
    static QStringList tableNames(MsiHandle db);
    // Reads table's columns (and with withRows its rows) from db.
    static bool read(MsiHandle db, const QString& table, MsiTableRows& out, bool withRows, QString* error = nullptr);
    // The key of a row: its key columns' values, joined.
    QString keyOf(const Row& row) const;
    QList<int> keyColumns() const;

    // Changes db's table through bound statements. columns are indexes into
    // this table's columns; values has one Value a column of the table.
    bool exists(MsiHandle db, const Row& values, QString* error) const;
    bool insert(MsiHandle db, const Row& values, const QList<int>& columns, QString* error) const;
    bool update(MsiHandle db, const Row& values, const QList<int>& columns, QString* error) const;
    bool remove(MsiHandle db, const Row& values, QString* error) const;
    // Runs a statement without values (CREATE, ALTER, DROP).
    static bool run(MsiHandle db, const QString& sql, QString* error);
};
