#pragma once

#include <string>

// One user proxy of "update.ini" (section Proxy), credentials in the clear.
struct ProxyEntry {
    std::string type;      // "0": a direct transfer; anything else: an HTTP proxy
    std::string hostName;
    std::string port;
    std::string userName;  // empty: none
    std::string password;  // empty: none
};
