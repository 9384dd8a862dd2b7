#pragma once

#include "msi/MsiTypes.h"

#include <QList>
#include <QVariant>
#include <string>

// A row record that writes its row back. The statement's names are fixed by
// the record; every value is a "?" marker bound from the parameter record,
// so values with quotes are stored as they are and never change the
// statement.
class IMsiWriter {
public:
    enum Action { Insert = 0, Update = 1, Delete = 2 };
    virtual ~IMsiWriter() = default;
    // The statement for the record's action; empty for an action the record
    // does not support (writing it then fails without touching the database).
    std::wstring GetSql();
    // Opens, binds and runs the statement on db; true only when all succeed.
    virtual bool Execute(MsiHandle db);
    // A record holding the statement's values in marker order, or 0 when the
    // statement has none; false when a field cannot be set.
    virtual bool GetParamRecord(MsiHandle* record);

    int action = Insert;
    std::wstring lastSql;

protected:
    // The statement and its values for the current action.
    virtual bool Statement(std::wstring& sql, QList<QVariant>& params) = 0;

private:
    QList<QVariant> m_params;
};

// A text value for a parameter.
inline QVariant msiText(const std::wstring& text)
{
    return QVariant(QString::fromStdWString(text));
}

// An integer value for a parameter; MsiNullInteger binds a null.
inline QVariant msiInteger(int32_t value)
{
    return value == MsiNullInteger ? QVariant() : QVariant(value);
}
