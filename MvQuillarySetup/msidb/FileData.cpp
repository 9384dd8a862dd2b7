#include "msidb/FileData.h"

#include "msidb/MsiColumnReader.h"

bool FileData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, File);
    r.text(2, Component_);
    r.text(4, FileName);
    r.integer(8, FileSize, true);
    r.text(16, Version);
    r.text(32, Language);
    r.integer(64, Attributes, true);
    r.integer(128, Sequence, true);
    return r.ok();
}

bool FileData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `File` (`FileName`,`File`,`Component_`,`FileSize`,`Version`,`Language`,`Attributes`,"
              L"`Sequence`) VALUES (?,?,?,?,?,?,?,?)";
        params = {msiText(FileName), msiText(File), msiText(Component_), FileSize, msiText(Version), msiText(Language),
                  Attributes, Sequence};
        return true;
    case Delete:
        sql = L"DELETE FROM `File` WHERE `File`=?";
        params = {msiText(File)};
        return true;
    default: return false;
    }
}
