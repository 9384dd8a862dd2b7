#pragma once

#include "msi/MsiTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// Statements with names checked and values bound. Table and column names are
// written in backquotes only after they are checked: a valid identifier
// (letters, digits, "_" and "."; not starting with a digit) that the database
// has. Values never enter the text: each is a "?" marker and goes into the
// parameter record, so a value with a quote neither fails nor changes the
// statement.
class MsiSql {
public:
    // One column and its value (QString, int or an invalid QVariant for null).
    struct Value {
        QString column;
        QVariant value;
    };

    static bool isIdentifier(const QString& name);
    // True when db has the table and every column.
    static bool hasColumns(MsiHandle db, const QString& table, const QStringList& columns);

    // Builders: false (with nothing built) when a name fails the checks.
    // SELECT `c1`,`c2` FROM `t` [WHERE `w1`=? AND ...]
    static bool select(MsiHandle db, const QString& table, const QStringList& columns, const QList<Value>& where,
                       QString& sql, QList<QVariant>& params);
    // INSERT INTO `t` (`c1`,...) VALUES (?,...)
    static bool insert(MsiHandle db, const QString& table, const QList<Value>& values, QString& sql,
                       QList<QVariant>& params);
    // UPDATE `t` SET `c1`=?,... WHERE `w1`=? AND ...
    static bool update(MsiHandle db, const QString& table, const QList<Value>& values, const QList<Value>& where,
                       QString& sql, QList<QVariant>& params);
    // DELETE FROM `t` WHERE `w1`=? AND ...
    static bool remove(MsiHandle db, const QString& table, const QList<Value>& where, QString& sql,
                       QList<QVariant>& params);

    // A record holding params in order (texts, integers, nulls); 0 for none.
    static MsiHandle paramRecord(const QList<QVariant>& params);
    // Opens sql, executes it with params and closes the view.
    static uint32_t run(MsiHandle db, const QString& sql, const QList<QVariant>& params);
};
