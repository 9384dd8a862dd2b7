#pragma once
// The application's product information as the page gets it (getProdInfo).
// Texts are UTF-8 bytes; a new record has all fields empty.
#include <json/value.h>

#include <string>

namespace MvSkerrow {

class ProdInfo {
public:
    virtual ~ProdInfo() = default;

    // A JSON object of the nine fields, each a text under its own name.
    Json::Value toJson() const;

    std::string productName;
    std::string productVersion;
    std::string locale;
    std::string ISOLocale;
    std::string productId;
    std::string productLineCode;
    std::string displayName;
    std::string previousProductVersion;
    std::string zel2;
};

}  // namespace MvSkerrow
