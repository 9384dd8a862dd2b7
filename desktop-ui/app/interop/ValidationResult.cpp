/*
 * Writes both members every time, so errorString is present even when empty.
 */
#include "ValidationResult.h"

namespace MvSkerrow {

Json::Value ValidationResult::toJson() const {
    Json::Value out(Json::objectValue);
    out["valid"] = valid;
    out["errorString"] = errorString;
    return out;
}

}  // namespace MvSkerrow
