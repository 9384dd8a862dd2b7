#pragma once

#include <QString>

#include <cstdint>

// The message texts sent for failed installs (install program, install proxy): the
// system's text of a Windows error or installer code, as the system words
// it (ending with "\r\n"), or empty when the system has none.
class InstallErrorText {
public:
    static QString systemText(std::uint32_t code);
    // systemText, or the translated "Installation encountered an unexpected
    // error. Error Code: (%1)" with the code when there is none.
    static QString forCode(std::uint32_t code);
};
