#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class OriginPolicy;
class PageBridge;
class QAuthenticator;
class QTimer;
class QWebEngineView;
class QWidget;
class QWindow;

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

// One browser the host shows inside a window of the UI: a web view in a
// native window made a child of the UI's window, following its size, with
// the page's bridge to the UI and the channel to the UI for that page.
class HostBrowser : public QObject {
    Q_OBJECT
public:
    // A browser inside the UI window parent (not owned) at url; hidden
    // browsers are not shown.
    HostBrowser(std::int64_t id, quint64 parent, const QUrl& url, bool hidden, const OriginPolicy* policy,
                QObject* owner = nullptr);
    ~HostBrowser() override;

    std::int64_t id() const { return m_id; }
    // The native window the browser is shown in (its handle for the UI).
    quint64 windowId() const;
    QWebEngineView* view() const { return m_view; }
  const OriginPolicy* policy() const { return m_policy; }

    void navigateTo(const QUrl& url);
    void goBack(bool back);
    void reload();
    void showDeveloperTools();

    // Gives the browser its channel to the UI (listening for the UI's
    // connection); the browser owns both.
    void setChannel(Plinthic::Ipc::IpcChannelManager* manager);
    Melverin::BrowserComponents::JsonRpcProxyImp* channel() const { return m_channel.get(); }
    Plinthic::Ipc::IpcChannelManager* manager() const { return m_manager.get(); }

signals:
    void titleChanged(std::int64_t id, const QString& title);
    void addressChanged(std::int64_t id, const QString& url);
    void loadStarted(std::int64_t id);
    void loadEnded(std::int64_t id);
    void navigationStateChanged(std::int64_t id, int state);
    // Asks the UI for credentials; *answered says whether it gave some.
    void credentialsNeeded(std::int64_t id, const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost,
                           bool proxy);
    // The UI's window or the browser's own window is gone.
    void windowGone(std::int64_t id);

private:
    void followParent();
    void reportNavigationState();

    std::int64_t m_id;
    quint64 m_parent;
    QWindow* m_foreignParent = nullptr;
    QWidget* m_container = nullptr;
    QWebEngineView* m_view = nullptr;
    PageBridge* m_bridge = nullptr;
    QTimer* m_follow = nullptr;
    bool m_ownSeen = false;
    std::unique_ptr<Melverin::BrowserComponents::JsonRpcProxyImp> m_channel;
    std::unique_ptr<Plinthic::Ipc::IpcChannelManager> m_manager;
    const OriginPolicy* m_policy;
};
