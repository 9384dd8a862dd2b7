#include "msidb/ComponentData.h"

#include "msidb/MsiColumnReader.h"

bool ComponentData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Component);
    r.text(2, ComponentId);
    r.text(4, Directory_);
    r.integer(8, Attributes, true);
    r.text(16, Condition);
    r.text(32, KeyPath);
    return r.ok();
}

bool ComponentData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `Component` (`Component`,`ComponentId`,`Directory_`,`Attributes`,`Condition`,`KeyPath`) "
              L"VALUES (?,?,?,?,?,?)";
        params = {msiText(Component), msiText(ComponentId), msiText(Directory_), Attributes, msiText(Condition),
                  msiText(KeyPath)};
        return true;
    case Update:
        sql = L"UPDATE `Component` SET `ComponentId`=?,`Directory_`=?,`Attributes`=?,`Condition`=?,`KeyPath`=? "
              L"WHERE `Component`=?";
        params = {msiText(ComponentId), msiText(Directory_), Attributes, msiText(Condition), msiText(KeyPath),
                  msiText(Component)};
        return true;
    case Delete:
        sql = L"DELETE FROM `Component` WHERE `Component`=?";
        params = {msiText(Component)};
        return true;
    default: return false;
    }
}
