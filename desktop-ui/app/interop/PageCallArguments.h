#pragma once
// Reads the arguments of one page call from its parameter text: the JSON
// value the page passed (an object of named members, or none). Decoding
// never throws: a member of the wrong kind marks the arguments as bad, and
// the caller answers the page call with a failure instead of running it.
//
// Kinds, for a member that is missing or JSON null: text none, integer 0,
// boolean false, balloon options the empty record. Otherwise:
// - text: a JSON string (its bytes up to the first NUL); any other kind is bad;
// - integer: a JSON integer in the signed 32-bit range; a real from
//   -2147483648 to 2147483647, cut towards zero; true 1, false 0; anything
//   else (a string, an array, an object, a number out of range) is bad;
// - boolean: a boolean; a number is true when not zero; a string is true
//   when it is neither empty nor "false" (in any case); an array or object
//   is true when not empty;
// - balloon options: see BalloonOptions::read.
// The texts handed out belong to this object.
#include "BalloonOptions.h"

#include <json/value.h>

namespace MvSkerrow {

class PageCallArguments {
public:
    // The parameter text (null: no parameters). False when the text is not
    // JSON (the empty text included), is nested deeper than the reader
    // allows, or is JSON but neither an object nor null.
    bool parse(const char* params);
    // The same for size bytes (the text need not be terminated).
    bool parse(const char* params, std::size_t size);

    const char* text(const char* name);
    int integer(const char* name);
    bool boolean(const char* name);
    BalloonOptions balloonOptions(const char* name);

    // False once a member could not be decoded as its kind.
    bool ok() const { return m_ok; }
    const Json::Value& root() const { return m_root; }

    // The decoding rules on one value; false (and 0 / false) for a bad kind.
    static bool integerOf(const Json::Value& value, int& out);
    static bool booleanOf(const Json::Value& value, bool& out);

private:
    const Json::Value& member(const char* name) const;

    Json::Value m_root;
    bool m_ok = true;
};

}  // namespace MvSkerrow
