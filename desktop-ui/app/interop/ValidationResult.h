#pragma once
// The outcome of a folder check (validateDirectory). Texts are UTF-8.
#include <json/value.h>

#include <string>

namespace MvSkerrow {

class ValidationResult {
public:
    virtual ~ValidationResult() = default;

    // {"errorString": text, "valid": boolean}.
    Json::Value toJson() const;

    bool valid = false;
    std::string errorString;  // empty when valid
};

}  // namespace MvSkerrow
