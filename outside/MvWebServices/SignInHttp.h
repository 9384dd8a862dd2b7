#pragma once

#include <map>
#include <string>

// One HTTP exchange of the sign-in library (libcurl): no redirects, 30 s in
// all, a reply body of at most SignInWire::MaxBodyBytes (a longer one fails).
class SignInHttp {
public:
    struct Reply {
        long status = 0;        // 0 when no reply came
        std::string body;
        std::string error;      // why no reply came
    };
    static Reply send(const std::string& method, const std::string& url, const std::map<std::string, std::string>& headers,
                      const std::string& body);
};
