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
    // False when the machine has no network connection (NetworkState) and
    // the URL's host is not this machine's own (localhost, 127.x.x.x, [::1]),
    // which needs none.
    static bool networkReaches(const std::wstring& url);
    // Gives 18 without sending anything when networkReaches is false.
    static unsigned long validate(DownloadRequest* request);
};
