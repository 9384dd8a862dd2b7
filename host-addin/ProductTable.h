#pragma once

#include <string>
#include <vector>

// The web-services configuration rows of the add-in's five products
// (1 Threnic, 2 Tessary, 3 Plinthic, 4 Gavelin, 5 Vistrel), one per product
// and server (0 production, 1 staging, 2 development), in server order.
struct ProductRow {
    int server = 0;
    std::wstring consumerKey, consumerSecret, oauth2Key, oauth2Secret, scope, productLineCode, zelRelease, zelMaster,
        zelBuild, featureName, featureVersion;
};

class ProductTable {
public:
    static constexpr int FirstProduct = 1;
    static constexpr int LastProduct = 5;
    // The rows of product (empty for a number outside 1 to 5).
    static std::vector<ProductRow> rows(int product);
    // "Threnic" .. "Vistrel"; empty outside 1 to 5.
    static std::wstring name(int product);
    // The product of name, matched without regard to case; 0 when none.
    static int fromName(const std::wstring& name);
};
