/*
 * Recognises the X client message by which a tray host announces itself and runs a callback for
 * it. The constructor looks up both atoms through NativeWindow; the filter then compares each
 * event with them.
 */
#include "TrayHostWatcher.h"

#include "NativeWindow.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

int TrayHostWatcher::screenOf(const char* display) {
    int screen = 0;
    char* host = nullptr;
    int number = 0;
    // A null name is answered here, since xcb_parse_display would read DISPLAY itself for one.
    if (!display || !xcb_parse_display(display, &host, &number, &screen))
        return 0;
    std::free(host);
    return screen >= 0 ? screen : 0;
}

TrayHostWatcher::TrayHostWatcher(std::function<void()> started)
    : m_started(std::move(started)),
      m_manager(NativeWindow::atom("MANAGER")),
      m_selection(NativeWindow::atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenOf(std::getenv("DISPLAY")))).c_str())) {}

bool TrayHostWatcher::isTrayAnnouncement(const void* xcbEvent) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks events sent by another client: 0xa1 & 0x7f is 33, XCB_CLIENT_MESSAGE.
    if (!event || (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(xcbEvent);
    if (message->format != 32)
        return false;
    // Without a display both atoms are 0, and a message of zeros would match but for the first
    // test.
    return m_manager != 0 && message->type == m_manager && message->data.data32[1] == m_selection;
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t" && isTrayAnnouncement(message) && m_started)
        m_started();
    return false;  // Qt goes on with the event as usual
}
