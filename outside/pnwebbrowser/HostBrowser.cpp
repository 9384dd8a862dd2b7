#include "HostBrowser.h"

#include "IpcChannelManager.h"
#include "JsonRpcProxyImp.h"
#include "OriginPolicy.h"
#include "PageBridge.h"
#include "PageForwarder.h"
#include "nativewindow/NativeWindow.h"

#include <QAuthenticator>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

using namespace Melverin::BrowserComponents;

namespace {

QString shimSource() {
    QString source;
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (channel.open(QIODevice::ReadOnly))
        source += QString::fromUtf8(channel.readAll());
    QFile shim(QStringLiteral(":/pnwebbrowser/pageshim.js"));
    if (shim.open(QIODevice::ReadOnly))
        source += QLatin1Char('\n') + QString::fromUtf8(shim.readAll());
    return source;
}

ScriptableObject* makeInteropForwarder(JsonRpcProxy*, void* browser) {
    auto* b = static_cast<HostBrowser*>(browser);
    return new PageForwarder(QStringLiteral("MvSkerrow_Interop"), b->view()->page(), b->policy());
}

}  // namespace

HostBrowser::HostBrowser(std::int64_t id, quint64 parent, const QUrl& url, bool hidden, const OriginPolicy* policy,
                         QObject* owner)
    : QObject(owner), m_id(id), m_parent(parent), m_policy(policy) {
    m_container = new QWidget;
    m_container->setAttribute(Qt::WA_NativeWindow);
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(m_container);
    layout->addWidget(m_view);

    QWebEnginePage* page = m_view->page();
    QWebEngineScript script;
    script.setName(QStringLiteral("pnshim"));
    script.setSourceCode(shimSource());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    auto* webChannel = new QWebChannel(page);
    // The page's calls go to the UI only once the UI has linked to the
    // browser's channel (until then a sent call would get no answer).
    m_bridge = new PageBridge(
        page, policy,
        [this]() -> JsonRpcProxy* {
            return m_channel && m_manager && m_manager->isConnected() ? static_cast<JsonRpcProxy*>(m_channel.get())
                                                                      : nullptr;
        },
        this);
    webChannel->registerObject(QStringLiteral("pnBridge"), m_bridge);
    page->setWebChannel(webChannel);

    connect(m_view, &QWebEngineView::titleChanged, this, [this](const QString& t) { emit titleChanged(m_id, t); });
    connect(m_view, &QWebEngineView::urlChanged, this, [this](const QUrl& u) {
        emit addressChanged(m_id, u.toString());
        reportNavigationState();
    });
    connect(m_view, &QWebEngineView::loadStarted, this, [this] { emit loadStarted(m_id); });
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool) {
        emit loadEnded(m_id);
        reportNavigationState();
    });
    connect(page, &QWebEnginePage::authenticationRequired, this, [this](const QUrl& u, QAuthenticator* a) {
        emit credentialsNeeded(m_id, u, a, QString(), false);
    });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl& u, QAuthenticator* a, const QString& proxyHost) {
                emit credentialsNeeded(m_id, u, a, proxyHost, true);
            });

    // The browser's window lives inside the UI's window and takes its size.
    m_container->winId();
    m_foreignParent = QWindow::fromWinId(WId(parent));
    m_container->windowHandle()->setParent(m_foreignParent);
    m_follow = new QTimer(this);
    connect(m_follow, &QTimer::timeout, this, &HostBrowser::followParent);
    m_follow->start(250);
    followParent();
    if (!hidden)
        m_container->show();
    m_view->setUrl(url);
}

HostBrowser::~HostBrowser() {
    if (m_channel)
        m_channel->detach();
    m_channel.reset();
    m_manager.reset();
    delete m_container;
    delete m_foreignParent;
}

quint64 HostBrowser::windowId() const { return quint64(m_container->winId()); }

void HostBrowser::followParent() {
    // The browser ends when the UI's window is gone, or when its own window,
    // once the display knew it, was destroyed (as the UI does when it lets
    // go of the browser).
    const QSize size = NativeWindow::size(m_parent);
    const bool own = NativeWindow::exists(windowId());
    m_ownSeen = m_ownSeen || own;
    if (!size.isValid() || (m_ownSeen && !own)) {
        m_follow->stop();
        emit windowGone(m_id);
        return;
    }
    // The web view may make its window anew; it always goes back inside the
    // UI's window.
    if (m_container->windowHandle() && m_container->windowHandle()->parent() != m_foreignParent)
        m_container->windowHandle()->setParent(m_foreignParent);
    if (m_container->size() != size)
        m_container->setGeometry(0, 0, size.width(), size.height());
}

void HostBrowser::reportNavigationState() {
    QWebEngineHistory* history = m_view->history();
    emit navigationStateChanged(m_id, (history->canGoBack() ? 2 : 0) | (history->canGoForward() ? 1 : 0));
}

void HostBrowser::navigateTo(const QUrl& url) { m_view->setUrl(url); }

void HostBrowser::goBack(bool back) {
    if (back)
        m_view->back();
    else
        m_view->forward();
}

void HostBrowser::reload() { m_view->reload(); }

void HostBrowser::showDeveloperTools() {
    auto* tools = new QWebEngineView;
    tools->setAttribute(Qt::WA_DeleteOnClose);
    m_view->page()->setDevToolsPage(tools->page());
    tools->resize(800, 600);
    tools->show();
}

void HostBrowser::setChannel(Plinthic::Ipc::IpcChannelManager* manager) {
    if (m_channel)
        m_channel->detach();
    m_manager.reset(manager);
    m_channel = std::make_unique<JsonRpcProxyImp>();
    m_channel->registerScriptableObject("MvSkerrow_Interop", makeInteropForwarder, this);
    m_channel->attach(manager, true);
}
