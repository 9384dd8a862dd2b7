#include "msidb/FeatureComponentsData.h"

#include "msidb/MsiColumnReader.h"

bool FeatureComponentsData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Feature_);
    r.text(2, Component_);
    return r.ok();
}

bool FeatureComponentsData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `FeatureComponents` (`Feature_`,`Component_`) VALUES (?,?)";
        params = {msiText(Feature_), msiText(Component_)};
        return true;
    case Delete:
        sql = L"DELETE FROM `FeatureComponents` WHERE `Feature_`=? AND `Component_`=?";
        params = {msiText(Feature_), msiText(Component_)};
        return true;
    default: return false;
    }
}
