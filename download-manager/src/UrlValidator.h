#pragma once

#include <string>

class DownloadRequest;

// The pre-flight check behind validateUrl: the host test of a URL and a HEAD
// request over libcurl. Every text it publishes carries masked URLs.
class UrlValidator {
public:
    // True when the URL's host is "localhost", the maker's domain or a host
    // below it, followed by "/" or ":". An authority with user information
    // ("user@host") is refused: the host a client connects to would not be
    // the one tested.
    static bool isHostAllowed(const std::wstring& url, const std::wstring& makerDomain);
    static unsigned long validate(DownloadRequest* request);
};
