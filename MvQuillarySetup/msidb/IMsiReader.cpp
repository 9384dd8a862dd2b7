#include "msidb/IMsiReader.h"

#include "SuiteConfig.h"
#include "msi/MsiFormat.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"

#include <QString>

bool ReadStringField(MsiHandle record, unsigned field, std::wstring& target)
{
    if (MsiRecord::fieldCount(record) < field || field == 0) return false;
    if (MsiRecord::dataSize(record, field) == 0) return true;
    QString text;
    if (MsiRecord::getString(record, field, text) != MsiResult::Success) return false;
    target = text.toStdWString();
    return true;
}

int FormattedLengthLimit()
{
    bool ok = false;
    int limit = SuiteConfig::value(QStringLiteral("Setup/MaxFormattedLength"), MsiFormat::defaultLimit).toInt(&ok);
    if (!ok || limit <= 0) limit = MsiFormat::defaultLimit;
    MsiFormat::setLimit(limit);
    return limit;
}

bool ExpandPropertyReferences(MsiHandle db, std::wstring& text)
{
    if (text.find(L'[') == std::wstring::npos) return true;
    QString out;
    if (!MsiFormat::expand(
            QString::fromStdWString(text),
            [db](const QString& name) { return QString::fromStdWString(GetDatabaseProperty(db, name.toStdWString())); },
            out, FormattedLengthLimit()))
        return false;
    text = out.toStdWString();
    return true;
}
