#pragma once

#include <string>

// One of the maker's installed applications or components, as the
// installed-product registry lists it.
struct ZEL2DATA {
    std::wstring productName;
    std::wstring productCode;
    std::wstring productLine;
    std::wstring release;
};
