#include "msidb/MediaData.h"

#include "msidb/MsiColumnReader.h"

bool MediaData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.integer(1, DiskId, true);
    r.integer(2, LastSequence, true);
    r.text(4, DiskPrompt);
    r.skip(8);
    r.text(16, VolumeLabel);
    r.text(32, Source);
    return r.ok();
}

bool MediaData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `Media` (`DiskId`,`LastSequence`,`DiskPrompt`,`VolumeLabel`,`Source`) VALUES (?,?,?,?,?)";
        params = {DiskId, LastSequence, msiText(DiskPrompt), msiText(VolumeLabel), msiText(Source)};
        return true;
    case Update:
        sql = L"UPDATE `Media` SET `LastSequence`=?,`DiskPrompt`=?,`VolumeLabel`=?,`Source`=? WHERE `DiskId`=?";
        params = {LastSequence, msiText(DiskPrompt), msiText(VolumeLabel), msiText(Source), DiskId};
        return true;
    case Delete:
        sql = L"DELETE FROM `Media` WHERE `DiskId`=?";
        params = {DiskId};
        return true;
    default: return false;
    }
}
