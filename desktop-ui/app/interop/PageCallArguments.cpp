/*
 * Decodes the members of one page call on demand from a single parsed JSON value. parse replaces
 * that value and resets the error mark; the typed readers then look members up by name and mark
 * the arguments as bad when a kind does not fit. Only parse resets the mark, so a caller can read
 * all its members first and check ok() once at the end.
 */
#include "PageCallArguments.h"

#include "JsonText.h"

#include <cstring>
#include <limits>

namespace MvSkerrow {

using Melverin::BrowserComponents::JsonText::parse;

bool PageCallArguments::parse(const char* params) {
    m_root = Json::Value();
    m_ok = true;
    if (!params)
        return true;
    return parse(params, std::strlen(params));
}

// The old value goes first, so a failed parse leaves no members of an earlier call behind. A
// failed parse does not clear m_ok, so the return value has to be checked as well as ok().
bool PageCallArguments::parse(const char* params, std::size_t size) {
    m_root = Json::Value();
    m_ok = true;
    if (!params)
        return true;
    Json::Value value;
    if (!Melverin::BrowserComponents::JsonText::parse(params, size, &value))
        return false;
    if (!value.isNull() && !value.isObject())
        return false;
    m_root = std::move(value);
    return true;
}

const Json::Value& PageCallArguments::member(const char* name) const {
    if (!m_root.isObject())
        return Json::Value::nullSingleton();
    const Json::Value* found = m_root.find(name, name + std::strlen(name));
    return found ? *found : Json::Value::nullSingleton();
}

const char* PageCallArguments::text(const char* name) {
    const Json::Value& v = member(name);
    if (v.isNull())
        return nullptr;
    if (!v.isString()) {
        m_ok = false;
        return nullptr;
    }
    // Points into m_root, so the text is valid only until the next parse or the end of this
    // object.
    return v.asCString();
}

bool PageCallArguments::integerOf(const Json::Value& v, int& out) {
    out = 0;
    switch (v.type()) {
    case Json::nullValue:
        return true;
    case Json::booleanValue:
        out = v.asBool() ? 1 : 0;
        return true;
    case Json::intValue:
    case Json::uintValue:
        if (!v.isInt())
            return false;
        out = v.asInt();
        return true;
    case Json::realValue: {
        const double d = v.asDouble();
        // Written so that NaN, for which both comparisons are false, is refused too. The test has
        // to come before the cast, which is undefined for values an int cannot hold. -2.7 gives
        // -2; 2147483647.5 is refused.
        if (!(d >= -2147483648.0 && d <= 2147483647.0))
            return false;
        out = int(d);
        return true;
    }
    default:
        return false;
    }
}

bool PageCallArguments::booleanOf(const Json::Value& v, bool& out) {
    out = false;
    switch (v.type()) {
    case Json::nullValue:
        return true;
    case Json::booleanValue:
        out = v.asBool();
        return true;
    case Json::intValue:
        out = v.asLargestInt() != 0;
        return true;
    case Json::uintValue:
        out = v.asLargestUInt() != 0;
        return true;
    case Json::realValue:
        out = v.asDouble() != 0.0;
        return true;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        v.getString(&begin, &end);
        // The length is compared as well, so "falsehood" is true while "FALSE" is false; the text
        // "0" is true.
        const std::size_t n = std::size_t(end - begin);
        // "false" is false, as the page means it.
        out = n != 0 && !(n == 5 && strncasecmp(begin, "false", 5) == 0);
        return true;
    }
    case Json::arrayValue:
    case Json::objectValue:
        out = !v.empty();
        return true;
    }
    return false;
}

int PageCallArguments::integer(const char* name) {
    int out = 0;
    if (!integerOf(member(name), out))
        m_ok = false;
    return out;
}

bool PageCallArguments::boolean(const char* name) {
    bool out = false;
    if (!booleanOf(member(name), out))
        m_ok = false;
    return out;
}

BalloonOptions PageCallArguments::balloonOptions(const char* name) {
    BalloonOptions options;
    if (!options.read(member(name)))
        m_ok = false;
    return options;
}

}  // namespace MvSkerrow
