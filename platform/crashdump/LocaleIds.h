#pragma once

#include <QString>

#include <cstdint>

// Windows locale identifiers (LCIDs) of locale names, as LocaleNameToLCID
// gives them, for what crash reports carry.
class LocaleIds {
public:
    // The identifier of a specific locale name ("en-US" gives 1033); "-" and
    // "_" are both accepted and letter case does not matter. 0 for a name
    // that is not known.
    static uint32_t fromName(const QString& name);
};
