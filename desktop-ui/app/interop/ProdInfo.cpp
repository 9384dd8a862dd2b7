/*
 * Builds a JSON object from the record's fields under fixed keys, empty fields included, so the
 * page finds the same members every time.
 */
#include "ProdInfo.h"

namespace MvSkerrow {

Json::Value ProdInfo::toJson() const {
    Json::Value out(Json::objectValue);
    out["productName"] = productName;
    out["productVersion"] = productVersion;
    out["locale"] = locale;
    out["ISOLocale"] = ISOLocale;
    out["productId"] = productId;
    out["productLineCode"] = productLineCode;
    out["displayName"] = displayName;
    out["previousProductVersion"] = previousProductVersion;
    out["zel2"] = zel2;
    return out;
}

}  // namespace MvSkerrow
