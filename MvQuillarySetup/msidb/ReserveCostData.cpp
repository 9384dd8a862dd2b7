/*
 * Fills one row object from a fetched record through MsiColumnReader; a null selected cost fails
 * the read.
 */
#include "msidb/ReserveCostData.h"

#include "msidb/MsiColumnReader.h"

bool ReserveCostData::Read(MsiHandle, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, ReserveKey);
    r.text(2, Component_);
    r.text(4, ReserveFolder);
    r.integer64(8, ReserveLocal, true);
    r.integer64(16, ReserveSource, true);
    return r.ok();
}
