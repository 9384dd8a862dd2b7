/*
 * Keeps the last known address of each watched window in a map and decides from it whether the
 * page counts as the UI's own. watch stores the starting address and installs a handler that
 * overwrites it when the address changes; forget undoes both. isTrusted looks the address up and
 * has isTrustedAddress compare it with the content setting and the vendor's domain, so its answer
 * is only as recent as the last change handled.
 */
#include "PageOrigin.h"

#include "AddressChangedEventHandler.h"
#include "BrowserWindowProxy.h"
#include "SuiteConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <map>
#include <memory>

using Melverin::BrowserComponents::AddressChangedEventHandler;
using Melverin::BrowserComponents::BrowserWindowProxy;
using Melverin::BrowserComponents::JsonRpcProxy;

namespace {

struct Follower : AddressChangedEventHandler {
    void handle(BrowserWindowProxy* window, const std::wstring& url) override {
        PageOrigin::setAddress(window, QString::fromStdWString(url));
    }
};

std::map<const JsonRpcProxy*, QString>& addresses() {
    static std::map<const JsonRpcProxy*, QString> map;
    return map;
}

std::map<BrowserWindowProxy*, std::unique_ptr<Follower>>& followers() {
    static std::map<BrowserWindowProxy*, std::unique_ptr<Follower>> map;
    return map;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// Both paths are resolved first, so links and ".." are judged by where they lead, and a file that
// does not exist gives an empty path and fails. The added slash keeps a sibling folder such as
// LocalContent2 out.
bool underFolder(const QString& path, const QString& folder) {
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && !base.isEmpty() && real.startsWith(base + QLatin1Char('/'));
}

bool matchesEntry(const QUrl& url, const QString& entry) {
    if (entry.startsWith(QLatin1String("*."))) {
        const QString domain = entry.mid(2).toLower();
        const QString host = url.host().toLower();
        return url.scheme() == QLatin1String("https") && (host == domain || host.endsWith(QLatin1Char('.') + domain));
    }
    const QUrl origin(entry);
    return origin.isValid() && !origin.host().isEmpty() && sameOrigin(url, origin);
}

}  // namespace

void PageOrigin::watch(BrowserWindowProxy* window, const QString& address) {
    if (!window)
        return;
    setAddress(window, address);
    auto& follower = followers()[window];
    // A second watch of the same window only resets the address; the handler is added once.
    if (!follower) {
        follower = std::make_unique<Follower>();
        window->addEventHandler(follower.get());
    }
}

void PageOrigin::forget(BrowserWindowProxy* window) {
    auto it = followers().find(window);
    if (it != followers().end()) {
        // Has to come before the erase, which frees the handler the window was given as a plain
        // pointer.
        window->removeEventHandler(it->second.get());
        followers().erase(it);
    }
    addresses().erase(window);
}

void PageOrigin::setAddress(const JsonRpcProxy* proxy, const QString& address) {
    addresses()[proxy] = address;
}

QString PageOrigin::addressOf(const JsonRpcProxy* proxy) {
    auto it = addresses().find(proxy);
    return it == addresses().end() ? QString() : it->second;
}

bool PageOrigin::isTrusted(const JsonRpcProxy* proxy) {
    const QString address = addressOf(proxy);
    return !address.isEmpty() && isTrustedAddress(QUrl(address));
}

bool PageOrigin::isTrustedAddress(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString content = SuiteConfig::value(QStringLiteral("UI/ContentAddress"), QString()).toString();
    if (url.isLocalFile()) {
        // Local files: the UI's own content folder only.
        const QString folder = content.isEmpty() || !QUrl(content).isLocalFile()
                                   ? QCoreApplication::applicationDirPath() + QStringLiteral("/LocalContent")
                                   : QUrl(content).toLocalFile();
        return underFolder(url.toLocalFile(), folder);
    }
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return false;
    // Plain http gets in only here, when the content address itself uses it; the domain match
    // below asks for https.
    if (!content.isEmpty() && !QUrl(content).isLocalFile() && sameOrigin(url, QUrl(content)))
        return true;
    return matchesEntry(url, QStringLiteral("*.melverin.com"));
}
