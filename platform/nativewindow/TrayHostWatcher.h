#pragma once
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

// Tells when a notification-area host (an XEmbed system tray) takes over the
// display's tray, as a tray host that starts or restarts announces it to
// every client (a "MANAGER" message for the selection
// "_NET_SYSTEM_TRAY_S<screen>" on the root window). Watches the events of
// the application's own display connection: install it with
// QCoreApplication::installNativeEventFilter. UI thread only.
class TrayHostWatcher : public QAbstractNativeEventFilter {
public:
    // started runs (on the UI thread, inside event delivery) at each such
    // announcement.
    explicit TrayHostWatcher(std::function<void()> started);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Whether an X event is the announcement of a tray host.
    bool isTrayAnnouncement(const void* xcbEvent) const;
    // The screen a display name names (":0.1" is screen 1), as the X
    // library reads it; 0 for null, a name without a screen, or one it
    // cannot read.
    static int screenOf(const char* display);

private:
    std::function<void()> m_started;
    // The display's atoms, looked up once (0 without a display).
    std::uint32_t m_manager = 0;
    std::uint32_t m_selection = 0;
};
