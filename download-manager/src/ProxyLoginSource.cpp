/*
 * Connects the download's HTTP streams to the proxy lookup. streamOptions packs three callbacks:
 * one answers a proxy's demand for a login through ask, the others check the network and a
 * redirect's host with UrlValidator. ask runs one lookup and copies what it needs before the
 * result is released.
 */
#include "ProxyLoginSource.h"

#include "FetchorSettings.h"
#include "ProxyInfo.h"
#include "UrlValidator.h"
#include "WideText.h"
#include "network/NetworkState.h"

#include <QString>

int ProxyLoginSource::ask(const std::string& url, HttpProxyLogin* login) {
    if (!login) return PMStatus::invalidInput;
    mlvnProxyRequest request;
    request.url = url.c_str();
    mlvnProxyResult result;
    int status = mlvnGetProxyInfo(&request, &result);
    // A proxy that let the probe through without a login gives an empty user, not null, so both
    // are tested.
    if (status == PMStatus::success && result.user && *result.user) {
        login->user = result.user;
        login->password = result.password ? result.password : "";
        login->proxy = result.server && result.serverPort ? std::string(result.server) + ":" + result.serverPort : std::string();
    } else if (status == PMStatus::success) {
        // No proxy of the configuration asks for credentials: nothing new to try.
        status = PMStatus::noProxy;
    }
    // Runs on failure too, because a silent-mode result already holds a server and port.
    mlvnProxyDeallocate(&result);
    return status;
}

HttpStreamOptions ProxyLoginSource::streamOptions() {
    HttpStreamOptions options;
    options.proxyCredentials = [](const std::string& url, HttpProxyLogin* login) { return ask(url, login); };
    options.networkUp = [](const std::string& url) {
        return UrlValidator::networkReaches(WideText::fromQt(QString::fromStdString(url)));
    };
    // A redirect may lead only where a first URL may.
    options.redirectAllowed = [](const std::string& url) {
        return UrlValidator::isHostAllowed(WideText::fromQt(QString::fromStdString(url)),
                                           WideText::fromQt(FetchorSettings::makerDomain()));
    };
    return options;
}
