#pragma once

#include "HTTPStreamImp.h"

#include <string>

// Where the library's HTTP requests get proxy credentials when a proxy
// answers 407: mlvnGetProxyInfo for the URL, which takes stored credentials
// or asks the process's prompt, and returns only credentials that passed.
class ProxyLoginSource {
public:
    // 0 with the login filled; otherwise the non-zero status of
    // mlvnGetProxyInfo (or 1 when it found no credentials to give).
    static int ask(const std::string& url, HttpProxyLogin* login);
    // Options of the download's HTTP streams: this source answers their 407s.
    static HttpStreamOptions streamOptions();
};
