#include "HostBrowserServer.h"

#include "CallResult.h"
#include "HostBrowser.h"
#include "IpcChannelManager.h"
#include "IpcManager.h"
#include "JsonRpcProxyImp.h"
#include "JsonText.h"
#include "nativewindow/NativeWindow.h"

#include <QAuthenticator>
#include <QTimer>
#include <QWebEngineView>

#include <cstring>
#include <unistd.h>

using namespace Melverin::BrowserComponents;

namespace {

std::int64_t int64Of(const Json::Value& v, const char* key) {
    const Json::Value& m = v.isObject() ? v[key] : Json::Value::nullSingleton();
    return m.isInt64() ? m.asInt64() : 0;
}

std::string stringOf(const Json::Value& v, const char* key) {
    const Json::Value& m = v.isObject() ? v[key] : Json::Value::nullSingleton();
    return m.isString() ? m.asString() : std::string();
}

// The host's "Pn_Browser": what the UI asks of the host.
class HostBrowserObject : public ScriptableObject {
public:
    explicit HostBrowserObject(HostBrowserServer* server) : m_server(server) {}
    CallResult invoke(JsonRpcProxy*, const char* method, const char* params) override {
        if (!method)
            return CallResult::createFailureResult(Failure, nullptr);
        Json::Value p;
        if (params && !JsonText::parse(params, &p))
            return CallResult::createFailureResult(Failure, nullptr);
        const std::string name = method;
        if (name == "createBrowserWindow") {
            const auto parent = quint64(std::uint32_t(int64Of(p, "hParent")));
            if (!NativeWindow::exists(parent))
                return CallResult::createFailureResult(Failure, "The parent window does not exist.");
            quint64 window = 0;
            const std::int64_t id = m_server->createBrowser(
                parent, QUrl(QString::fromStdString(stringOf(p, "url"))), p.isObject() && p["hidden"].isBool() &&
                                                                             p["hidden"].asBool(),
                &window);
            Json::Value answer(Json::objectValue);
            answer["hWnd"] = Json::Int64(window);
            answer["id"] = Json::Int64(id);
            return CallResult::createSuccessResult(JsonText::compact(answer).c_str());
        }
        static const char* const kBrowserCalls[] = {"navigateTo", "navigateGoTo", "reload", "showDeveloperTools"};
        bool known = false;
        for (const char* call : kBrowserCalls)
            known = known || name == call;
        if (!known)
            return CallResult::createFailureResult(Failure, "Target function does not exist.");
        HostBrowser* browser = m_server->browser(int64Of(p, "id"));
        if (!browser)
            return CallResult::createFailureResult(Failure, "The browser does not exist.");
        if (name == "navigateTo")
            browser->navigateTo(QUrl(QString::fromStdString(stringOf(p, "url"))));
        else if (name == "navigateGoTo")
            browser->goBack(p.isObject() && p["back"].isBool() && p["back"].asBool());
        else if (name == "reload")
            browser->reload();
        else
            browser->showDeveloperTools();
        return CallResult::createSuccessResult(nullptr);
    }
    void release() override { delete this; }

private:
    HostBrowserServer* m_server;
};

ScriptableObject* makeBrowserObject(JsonRpcProxy*, void* server) {
    return new HostBrowserObject(static_cast<HostBrowserServer*>(server));
}

}  // namespace

struct HostBrowserServer::Reactor : Plinthic::Ipc::IpcChannelManagerReactor {
    explicit Reactor(HostBrowserServer* s) : server(s) {}
    void onChannelAdded(Plinthic::Ipc::IpcChannel*) override {}
    void onChannelRemoved(Plinthic::Ipc::IpcChannel*) override {}
    void onConnected() override {}
    void onDisconnected() override { emit server->uiGone(); }
    HostBrowserServer* server;
};

HostBrowserServer::HostBrowserServer(Plinthic::Ipc::IpcChannelManager* manager, const OriginPolicy& policy)
    : m_manager(manager), m_channel(std::make_unique<JsonRpcProxyImp>()), m_policy(policy),
      m_reactor(std::make_unique<Reactor>(this)) {
    m_manager->addReactor(m_reactor.get());
    m_channel->registerScriptableObject("Pn_Browser", makeBrowserObject, this);
    m_channel->attach(m_manager.get(), true);
}

HostBrowserServer::~HostBrowserServer() {
    for (auto& [id, browser] : m_browsers)
        delete browser;
    m_channel->detach();
    m_manager->removeReactor(m_reactor.get());
}

HostBrowser* HostBrowserServer::browser(std::int64_t id) const {
    auto it = m_browsers.find(id);
    return it == m_browsers.end() ? nullptr : it->second;
}

std::int64_t HostBrowserServer::createBrowser(quint64 parent, const QUrl& url, bool hidden, quint64* windowId) {
    const std::int64_t id = m_nextId++;
    auto* browser = new HostBrowser(id, parent, url, hidden, &m_policy);
    m_browsers[id] = browser;
    *windowId = browser->windowId();
    connect(browser, &HostBrowser::titleChanged, this, [this](std::int64_t id, const QString& title) {
        Json::Value p(Json::objectValue);
        p["id"] = Json::Int64(id);
        p["title"] = title.toStdString();
        reportEvent("titleChanged", JsonText::compact(p));
    });
    connect(browser, &HostBrowser::addressChanged, this, [this](std::int64_t id, const QString& url) {
        Json::Value p(Json::objectValue);
        p["id"] = Json::Int64(id);
        p["url"] = url.toStdString();
        reportEvent("addressChanged", JsonText::compact(p));
    });
    auto idOnly = [this](const char* event) {
        return [this, event](std::int64_t id) {
            Json::Value p(Json::objectValue);
            p["id"] = Json::Int64(id);
            reportEvent(event, JsonText::compact(p));
        };
    };
    connect(browser, &HostBrowser::loadStarted, this, idOnly("frameLoadStarted"));
    connect(browser, &HostBrowser::loadEnded, this, idOnly("frameLoadEnded"));
    connect(browser, &HostBrowser::navigationStateChanged, this, [this](std::int64_t id, int state) {
        Json::Value p(Json::objectValue);
        p["id"] = Json::Int64(id);
        p["state"] = state;
        reportEvent("navigationStateChanged", JsonText::compact(p));
    });
    connect(browser, &HostBrowser::credentialsNeeded, this, &HostBrowserServer::askCredentials);
    connect(browser, &HostBrowser::windowGone, this, [this](std::int64_t id) {
        HostBrowser* gone = this->browser(id);
        m_browsers.erase(id);
        if (gone)
            gone->deleteLater();
    });
    // The page's channel is offered once the UI has the creation's answer.
    m_waitingChannels.enqueue(id);
    QTimer::singleShot(50, this, &HostBrowserServer::startNextChannel);
    return id;
}

void HostBrowserServer::reportEvent(const char* function, const std::string& params) {
    m_channel->invokeAsync((std::string("Pn_Browser.") + function).c_str(), params.c_str(), nullptr, nullptr);
}

void HostBrowserServer::startNextChannel() {
    // One page channel at a time listens under this process's name: the
    // next one waits until the UI has connected to it (or gave up).
    if (m_listening)
        return;
    while (!m_waitingChannels.isEmpty()) {
        const std::int64_t id = m_waitingChannels.dequeue();
        HostBrowser* b = browser(id);
        if (!b)
            continue;
        Plinthic::Ipc::IpcChannelManager* manager = Plinthic::Ipc::IpcManager::getInstance().connectProcess(
            L"JS_Channel_Mgr" + std::to_wstring(::getpid()), m_manager->peerId(), 0, nullptr);
        if (!manager)
            continue;
        b->setChannel(manager);
        m_listening = manager;
        auto* poll = new QTimer(this);
        auto started = std::make_shared<int>(0);
        connect(poll, &QTimer::timeout, this, [this, poll, id, manager, started] {
            HostBrowser* current = browser(id);
            const bool up = current && current->manager() == manager && manager->isConnected();
            if (up || !current || current->manager() != manager || ++*started > 100) {
                poll->deleteLater();
                m_listening = nullptr;
                startNextChannel();
            }
        });
        poll->start(100);
        Json::Value p(Json::objectValue);
        p["processId"] = int(::getpid());
        p["browserId"] = Json::Int64(id);
        p["appId"] = Json::Value();
        p["url"] = b->view()->url().toString().toStdString();
        reportEvent("renderProcessCreated", JsonText::compact(p));
        return;
    }
}

void HostBrowserServer::askCredentials(std::int64_t id, const QUrl& url, QAuthenticator* authenticator,
                                       const QString& proxyHost, bool proxy) {
    Json::Value p(Json::objectValue);
    p["id"] = Json::Int64(id);
    p["host"] = (proxy ? proxyHost : url.host()).toStdString();
    p["realm"] = authenticator->realm().toStdString();
    p["port"] = proxy ? 0 : url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    p["proxy"] = proxy;
    p["prompt"] = true;
    CallResult answer = m_channel->invoke("Pn_Browser.needAuthCredentials", JsonText::compact(p).c_str(), true);
    Json::Value value;
    if (answer.status() == Success && answer.result() && JsonText::parse(answer.result(), &value) &&
        value.isObject() && value["success"].isBool() && value["success"].asBool()) {
        authenticator->setUser(QString::fromStdString(stringOf(value, "username")));
        authenticator->setPassword(QString::fromStdString(stringOf(value, "password")));
        return;
    }
    // No credentials: the request is cancelled.
    *authenticator = QAuthenticator();
}
