#include "msidb/FeatureData.h"

#include "msidb/MsiColumnReader.h"

bool FeatureData::Read(MsiHandle db, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Feature);
    r.text(2, Feature_Parent);
    r.text(4, Title);
    r.text(8, Description);
    r.integer(16, Display, true);
    r.integer(32, Level, true);
    r.text(64, Directory_);
    r.integer(128, Attributes, true);
    m_descriptionRead = false;
    if ((mask & 8) && r.ok()) {
        m_storedDescription = Description;
        // A description whose expansion passes the length limit fails the read.
        if (!ExpandPropertyReferences(db, Description)) return false;
        m_expandedDescription = Description;
        m_descriptionRead = true;
    }
    return r.ok();
}

std::wstring FeatureData::descriptionToWrite() const
{
    return m_descriptionRead && Description == m_expandedDescription ? m_storedDescription : Description;
}

bool FeatureData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `Feature` (`Feature`, `Feature_Parent`,`Title`,`Description`,`Display`,`Level`,"
              L"`Directory_`,`Attributes`) VALUES(?,?,?,?,?,?,?,?)";
        params = {msiText(Feature), msiText(Feature_Parent), msiText(Title), msiText(descriptionToWrite()), Display, Level,
                  msiText(Directory_), Attributes};
        return true;
    case Update:
        sql = L"UPDATE `Feature` SET `Feature_Parent`=?,`Title`=?,`Description`=?,`Display`=?,`Level`=?,"
              L"`Directory_`=?,`Attributes`=? WHERE `Feature`=?";
        params = {msiText(Feature_Parent), msiText(Title), msiText(descriptionToWrite()), Display, Level, msiText(Directory_),
                  Attributes, msiText(Feature)};
        return true;
    default: return false;
    }
}
