#include "BalloonOptions.h"

#include "PageCallArguments.h"

namespace MvSkerrow {

namespace {
bool textOf(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value& v = object[key];
    if (v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.asString();
    return true;
}
}  // namespace

bool BalloonOptions::read(const Json::Value& value) {
    *this = BalloonOptions();
    if (value.isNull())
        return true;
    if (!value.isObject())
        return false;
    BalloonOptions read;
    if (!textOf(value, "icon", read.icon) || !textOf(value, "title", read.title) ||
        !textOf(value, "content", read.content) || !PageCallArguments::integerOf(value["timeout"], read.timeout))
        return false;
    *this = std::move(read);
    return true;
}

}  // namespace MvSkerrow
