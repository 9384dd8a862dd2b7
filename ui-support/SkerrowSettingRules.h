#pragma once

#include <QString>

// The validation of the UI settings: which values each known key accepts.
// Keys are compared with regard to case; any other key passes. Codes set on
// failure: 1 the value is too long, 2 the path is not acceptable; other
// refusals leave code untouched. Flags accept "true" and "false" in any case.
class SkerrowSettingRules {
public:
    static bool validate(const QString& key, const QString& value, int& code);
    static bool isFlag(const QString& value);
    // A flag's value is on: "true" in any case.
    static bool isOn(const QString& value);
};
