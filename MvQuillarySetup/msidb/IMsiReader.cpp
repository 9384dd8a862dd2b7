#include "msidb/IMsiReader.h"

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

bool ExpandPropertyReferences(MsiHandle db, std::wstring& text)
{
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find(L'[', pos);
        if (open == std::wstring::npos) break;
        const size_t close = text.find(L']', open + 1);
        if (close == std::wstring::npos) break;
        const std::wstring name = text.substr(open + 1, close - open - 1);
        const std::wstring value = GetDatabaseProperty(db, name);
        const std::wstring reference = L"[" + name + L"]";
        // Every occurrence of the reference takes the value; the scan goes on
        // behind the inserted value so a value holding "[" is not expanded.
        size_t at = open;
        while ((at = text.find(reference, at)) != std::wstring::npos) {
            text.replace(at, reference.size(), value);
            at += value.size();
        }
        pos = open + value.size();
    }
    return true;
}
