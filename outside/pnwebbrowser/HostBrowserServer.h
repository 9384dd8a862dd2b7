#pragma once
#include "OriginPolicy.h"

#include <QObject>
#include <QQueue>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>

class HostBrowser;
class QAuthenticator;

namespace Melverin {
namespace BrowserComponents {
class JsonRpcProxyImp;
}
}  // namespace Melverin
namespace Plinthic {
namespace Ipc {
class IpcChannelManager;
}
}  // namespace Plinthic

// The browser host's side of the link to the UI: serves "Pn_Browser"
// (create browsers inside the UI's windows, navigate, reload, developer
// tools), reports each browser's events to the UI's "Pn_Browser", asks the
// UI for credentials, and gives each browser its own channel to the UI.
class HostBrowserServer : public QObject {
    Q_OBJECT
public:
    // manager is the link to the UI that started the host (taken over).
    HostBrowserServer(Plinthic::Ipc::IpcChannelManager* manager, const OriginPolicy& policy);
    ~HostBrowserServer() override;

    // The host's "Pn_Browser" functions; each returns the call's wire
    // result text (JSON value) or throws a failure text.
    std::int64_t createBrowser(quint64 parent, const QUrl& url, bool hidden, quint64* windowId);
    HostBrowser* browser(std::int64_t id) const;

signals:
    // The link to the UI went down: the host should end.
    void uiGone();

private:
    void reportEvent(const char* function, const std::string& params);
    void startNextChannel();
    void askCredentials(std::int64_t id, const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost,
                        bool proxy);

    std::unique_ptr<Plinthic::Ipc::IpcChannelManager> m_manager;
    std::unique_ptr<Melverin::BrowserComponents::JsonRpcProxyImp> m_channel;
    std::map<std::int64_t, HostBrowser*> m_browsers;
    QQueue<std::int64_t> m_waitingChannels;
    Plinthic::Ipc::IpcChannelManager* m_listening = nullptr;
    std::int64_t m_nextId = 1;
    OriginPolicy m_policy;
    struct Reactor;
    std::unique_ptr<Reactor> m_reactor;
};
