#include "msidb/ConditionData.h"

#include "msidb/MsiColumnReader.h"

bool ConditionData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Feature_);
    r.integer(2, Level, true);
    r.text(4, Condition);
    return r.ok();
}
