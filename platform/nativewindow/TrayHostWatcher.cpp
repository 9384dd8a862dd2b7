#include "TrayHostWatcher.h"

#include "NativeWindow.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The screen DISPLAY names (":0.1" is screen 1); 0 when it names none.
int screenOfDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}
}  // namespace

TrayHostWatcher::TrayHostWatcher(std::function<void()> started)
    : m_started(std::move(started)),
      m_manager(NativeWindow::atom("MANAGER")),
      m_selection(NativeWindow::atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenOfDisplay())).c_str())) {}

bool TrayHostWatcher::isTrayAnnouncement(const void* xcbEvent) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    if (!event || (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(xcbEvent);
    if (message->format != 32)
        return false;
    return m_manager != 0 && message->type == m_manager && message->data.data32[1] == m_selection;
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t" && isTrayAnnouncement(message) && m_started)
        m_started();
    return false;  // Qt goes on with the event as usual
}
