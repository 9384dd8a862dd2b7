#include "msidb/DirectoryData.h"

#include "msidb/MsiColumnReader.h"

bool DirectoryData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Directory);
    r.text(2, Directory_Parent);
    r.text(4, DefaultDir);
    return r.ok();
}

bool DirectoryData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `Directory` (`DefaultDir`,`Directory`,`Directory_Parent`) VALUES (?,?,?)";
        params = {msiText(DefaultDir), msiText(Directory), msiText(Directory_Parent)};
        return true;
    case Update:
        sql = L"UPDATE `Directory` SET `DefaultDir`=?, `Directory_Parent`=? WHERE `Directory` = ?";
        params = {msiText(DefaultDir), msiText(Directory_Parent), msiText(Directory)};
        return true;
    case Delete:
        sql = L"DELETE FROM `Directory` WHERE `Directory`=?";
        params = {msiText(Directory)};
        return true;
    default: return false;
    }
}
