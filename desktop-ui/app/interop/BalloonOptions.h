#pragma once
// A tray balloon the page asks for (the "options" of displayBalloon). Texts
// are UTF-8 bytes.
#include <json/value.h>

#include <string>

namespace MvSkerrow {

class BalloonOptions {
public:
    virtual ~BalloonOptions() = default;

    // Reads value: null gives the empty record; an object gives its
    // members "icon", "title", "content" (texts: missing or null read as
    // empty) and "timeout" (an integer argument: missing or null 0, a
    // boolean 0 or 1, a fraction cut towards zero). False, with the record
    // left empty, for any other kind of value or member (a text member that
    // is not a string, a timeout out of the 32-bit range or not a number).
    bool read(const Json::Value& value);

    std::string icon;     // read, not used by the program
    std::string title;    // balloon title
    std::string content;  // balloon text
    int timeout = 0;      // time-out in milliseconds
};

}  // namespace MvSkerrow
