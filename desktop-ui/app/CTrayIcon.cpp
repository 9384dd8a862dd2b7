/*
 * Shows the UI's tray icon and turns clicks on it, its balloon and its menu into calls on the main
 * window. The single icon is created on first use, once the application has a main window, and
 * lives until destroyInstance. A balloon ends by a click or by the timer, and both ways report
 * through balloonEnded. The menu is built anew each time it is shown, from the privacy consent,
 * the last check time and the two item flags.
 */
#include "CTrayIcon.h"

#include "CLogger.h"
#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"
#include "CSettingsBridge.h"

#include <QCursor>
#include <QMenu>

namespace {
CTrayIcon* g_tray = nullptr;

int iconOf(int state) {
    switch (state) {
    case 1:
        return 10103;
    case 2:
        return 10104;
    default:
        return 10102;
    }
}
}  // namespace

CTrayIcon* CTrayIcon::instance() {
    if (!g_tray) {
        CMvSkerrowApp* app = CMvSkerrowApp::instance();
        // Nothing is remembered on this path, so a later call tries again once the window exists.
        // The constructor relies on this test, as it uses the application object unchecked.
        if (!app || !app->mainWindow())
            return nullptr;
        g_tray = new CTrayIcon(*app->mainWindow());
    }
    return g_tray;
}

CTrayIcon* CTrayIcon::existing() {
    return g_tray;
}

void CTrayIcon::destroyInstance() {
    delete g_tray;
    // Clearing the pointer keeps existing() from returning the deleted icon and lets instance()
    // make a new one.
    g_tray = nullptr;
}

CTrayIcon::CTrayIcon(CMvSkerrowDlg& owner) : m_owner(owner) {
    m_icon.setIcon(CMvSkerrowApp::instance()->resources().icon(10102));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::onActivated);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        // Stopped first, or the timer would report the same balloon a second time as not clicked.
        m_balloonTimer.stop();
        // A click on the balloon does what a click on the icon does.
        m_owner.ShowHide(false);
        balloonEnded(true);
    });
    m_balloonTimer.setSingleShot(true);
    connect(&m_balloonTimer, &QTimer::timeout, this, [this] { balloonEnded(false); });
    m_icon.show();
}

CTrayIcon::~CTrayIcon() {
    m_icon.hide();
}

void CTrayIcon::setState(int state) {
    m_icon.setIcon(CMvSkerrowApp::instance()->resources().icon(iconOf(state)));
}

bool CTrayIcon::setTooltip(int id) {
    m_icon.setToolTip(CMvSkerrowApp::instance()->resources().string(id).left(127));
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString CTrayIcon::tooltip() const {
    return m_icon.toolTip();
}

bool CTrayIcon::showBalloon(const QString& text, const QString& title, int timeoutMs) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // A timeout of 0 or less becomes 10000 ms; 3000 stays 3000.
    const int shown = timeoutMs > 0 ? timeoutMs : 10000;
    // The balloon shows the icon's own picture.
    m_icon.showMessage(title.left(63), text.left(255), m_icon.icon(), shown);
    m_balloonInUse = true;
    // Starting a running timer restarts it, so a balloon that replaces another leads to one timed
    // end, counted from the newer one.
    m_balloonTimer.start(shown);
    return true;
}

void CTrayIcon::resetItemFlags() {
    // With these values a menu offers opening and exiting, while checking now and settings stay
    // grey.
    m_functionalItemsEnabled = false;
    m_allItemsEnabled = true;
}

void CTrayIcon::balloonEnded(bool clicked) {
    m_balloonInUse = false;
    m_owner.OnBalloonEnded(clicked);
}

// The caller owns the returned menu. The consent branch must come before the command items,
// because without consent it clears the flag that two of them depend on.
QMenu* CTrayIcon::buildMenu() {
    const CResourceLibrary& r = CMvSkerrowApp::instance()->resources();
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("SysTrayMenu"));
    auto add = [&](int command, const QString& text, bool enabled) {
        QAction* action = menu->addAction(text);
        action->setData(command);
        action->setEnabled(enabled);
        return action;
    };
    if (CSettingsBridge::hasPrivacyConsent(*CMvSkerrowApp::instance())) {
        std::wstring last;
        // Without a recorded check the line is left out. It is information, so it is added
        // disabled.
        if (CSettingsBridge::readValue(L"General/UpdateLastCheck", last) && !last.empty())
            add(ID_LAST_CHECKED_TIME, r.string(10203) + QLatin1Char(' ') + QString::fromStdWString(last), false);
    } else {
        add(ID_LAST_CHECKED_TIME, r.string(10252), false);
        // Changes the member, not just this menu: the flag stays off for later menus until other
        // code sets it.
        m_functionalItemsEnabled = false;
    }
    menu->addSeparator();
    add(ID_CHECK_NOW, r.string(10204), m_allItemsEnabled && m_functionalItemsEnabled);
    menu->addSeparator();
    add(ID_SETTING, r.string(10205), m_allItemsEnabled && m_functionalItemsEnabled);
    menu->addSeparator();
    add(ID_OPEN, r.string(10206), m_allItemsEnabled);
    add(ID_EXIT, r.string(10207), m_allItemsEnabled);
    return menu;
}

bool CTrayIcon::showMenu() {
    // Kept in a member because popup returns at once and the menu has to outlive this call; the
    // previous menu is deleted here.
    m_menu.reset(buildMenu());
    QStringList lines;
    for (QAction* action : m_menu->actions())
        lines << (action->isSeparator() ? QStringLiteral("-")
                                        : (action->isEnabled() ? QStringLiteral("[on] ") : QStringLiteral("[off] ")) +
                                              action->text());
    // The log shows the menu on one line, such as "[off] A | - | [on] B", with "-" for a
    // separator.
    if (CLogger* log = CLogger::instance())
        log->logInfo(("CTrayIcon::showMenu: " + lines.join(QStringLiteral(" | "))).toUtf8().constData());
    connect(m_menu.get(), &QMenu::triggered, this, [this](QAction* action) {
        // The number is copied now, since the action belongs to the menu and may be gone when the
        // queued call runs.
        const int command = action->data().toInt();
        // The command reaches the window after the menu has closed.
        QMetaObject::invokeMethod(&m_owner, [this, command] { m_owner.OnCommand(command); }, Qt::QueuedConnection);
    });
    m_menu->popup(QCursor::pos());
    return m_menu->isVisible();
}

bool CTrayIcon::readd() {
    if (CLogger* log = CLogger::instance())
        log->logInfo("CTrayIcon::readd: the tray host restarted");
    // Added anew with the normal picture; the tooltip is not restored.
    m_icon.hide();
    m_icon.setIcon(CMvSkerrowApp::instance()->resources().icon(10102));
    m_icon.setToolTip(QString());
    m_icon.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    // Single and double clicks have the same effect; other reasons, such as a middle click, are
    // ignored.
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        m_owner.ShowHide(false);
        break;
    case QSystemTrayIcon::Context:
        showMenu();
        break;
    default:
        break;
    }
}
