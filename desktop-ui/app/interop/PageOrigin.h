#pragma once
// Which page each browser window of the UI shows, so that the page
// functions that end or crash the program serve only the UI's own pages.
// Trusted are: the UI's content (the origin of the suite setting
// "UI/ContentAddress", or local files below the program's LocalContent
// folder without it) and the vendor's HTTPS site (melverin.com and its
// subdomains). Other pages the browser host lets reach the UI's objects
// ("Browser/AllowedOrigins") get every other function. UI thread only.
#include <QString>
#include <QUrl>

namespace Melverin {
namespace BrowserComponents {
class BrowserWindowProxy;
class JsonRpcProxy;
}  // namespace BrowserComponents
}  // namespace Melverin

class PageOrigin {
public:
    // Follows window's address from now on, starting at address (the
    // address the window was made with). forget before the window goes.
    static void watch(Melverin::BrowserComponents::BrowserWindowProxy* window, const QString& address);
    static void forget(Melverin::BrowserComponents::BrowserWindowProxy* window);
    // Sets the address known for a proxy (a window's own handler does this).
    static void setAddress(const Melverin::BrowserComponents::JsonRpcProxy* proxy, const QString& address);
    // The address the page of proxy was last seen at; empty when unknown.
    static QString addressOf(const Melverin::BrowserComponents::JsonRpcProxy* proxy);
    // True when the page that proxy shows is trusted (see above); false for
    // an unknown page.
    static bool isTrusted(const Melverin::BrowserComponents::JsonRpcProxy* proxy);
    static bool isTrustedAddress(const QUrl& url);
};
