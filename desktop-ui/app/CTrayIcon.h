#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

class CMvSkerrowDlg;
class QMenu;

// The UI's one notification-area icon: three pictures (state 0 icon 10102,
// 1 icon 10103, 2 icon 10104), its tooltip, the page's balloons and the
// context menu whose commands reach the main window. Made on first use
// while the main window exists (which adds the icon), removed when the main
// window is destroyed. UI thread only.
class CTrayIcon : public QObject {
    Q_OBJECT
public:
    // The menu's command numbers, as the main window receives them.
    enum Command { ID_LAST_CHECKED_TIME = 32771, ID_CHECK_NOW = 32775, ID_SETTING = 32776, ID_OPEN = 32777, ID_EXIT = 32778 };

    // The tray object, made (and the icon added) on first use; null while
    // there is no main window.
    static CTrayIcon* instance();
    // Null when no tray object was made.
    static CTrayIcon* existing();
    static void destroyInstance();

    // Picture of state (0, 1, 2; any other value shows state 0's).
    void setState(int state);
    // The tooltip: resource string id cut to 127 characters; false when the
    // notification area is not available.
    bool setTooltip(int id);
    // A balloon with text (cut to 255) and title (cut to 63) for timeoutMs;
    // false when the notification area is not available.
    bool showBalloon(const QString& text, const QString& title, int timeoutMs);
    bool isBalloonInUse() const { return m_balloonInUse; }
    void setFunctionalItemsEnabled(bool enabled) { m_functionalItemsEnabled = enabled; }
    void setAllItemsEnabled(bool enabled) { m_allItemsEnabled = enabled; }
    // Functional items off, all items on.
    void resetItemFlags();
    bool functionalItemsEnabled() const { return m_functionalItemsEnabled; }
    bool allItemsEnabled() const { return m_allItemsEnabled; }
    // The balloon ended, clicked or timed out.
    void balloonEnded(bool clicked);
    // Builds the context menu (see buildMenu) and shows it at the cursor;
    // false when it could not be shown.
    bool showMenu();
    // The menu as it would show now: the first line (the last check's time
    // with consent, string 10252 without it), Check Now, Setting, Open and
    // Exit with their enabled states. The caller deletes it.
    QMenu* buildMenu();
    // Adds the icon again with the normal picture and no tooltip (after the
    // tray host restarted).
    bool readd();
    QString tooltip() const;
    // Where the icon is on the screen; empty before the tray host took it.
    QRect iconGeometry() const { return m_icon.geometry(); }

private:
    explicit CTrayIcon(CMvSkerrowDlg& owner);
    ~CTrayIcon() override;
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    CMvSkerrowDlg& m_owner;
    QSystemTrayIcon m_icon;
    QTimer m_balloonTimer;
    std::unique_ptr<QMenu> m_menu;
    bool m_functionalItemsEnabled = false;
    bool m_allItemsEnabled = true;
    bool m_balloonInUse = false;
};
