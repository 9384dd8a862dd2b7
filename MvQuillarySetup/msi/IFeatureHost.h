#pragma once

#include <string>
#include <vector>

// What a feature manager needs of the product that owns it: the setup mode
// of the run and the property strings of the product's language packs
// (rewritten when the install or content path changes).
class IFeatureHost {
public:
    virtual ~IFeatureHost() = default;
    virtual int GetSetupMode() const = 0;
    virtual std::vector<std::wstring*> GetLangPackPropertyStrings() { return {}; }
};
