#pragma once

#include <string>
#include <vector>

// The logging form of URLs and texts that may hold them: the values of the
// authentication and session parameters are replaced by "***", so no token,
// key or session reaches a log or an event text.
class UrlMask {
public:
    // The parameter names always masked: "authparam=", "SESSION_ID=", "__gda__=".
    static const std::vector<std::wstring>& defaultNames();
    // text with the value after each of names (and of the default names),
    // compared without regard to case, replaced up to the next "&", ";",
    // ",", blank, ")" or the end.
    static std::wstring mask(const std::wstring& text, const std::vector<std::wstring>& names = {});
};
