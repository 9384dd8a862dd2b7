#include "NativeWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The process's one connection: the queries run several times a second for
// every browser, and a connection of their own each time would cost a
// round of connection set-up at the display each time.
class SharedConnection {
public:
    // The connection to DISPLAY, opened when needed; null without a display.
    // The caller holds lock().
    xcb_connection_t* get() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            close();
            return nullptr;
        }
        if (m_c && (xcb_connection_has_error(m_c) || m_display != display))
            close();
        if (!m_c) {
            m_c = xcb_connect(display, nullptr);
            if (xcb_connection_has_error(m_c)) {
                xcb_disconnect(m_c);
                m_c = nullptr;
                return nullptr;
            }
            m_display = display;
        }
        return m_c;
    }
    std::mutex& lock() { return m_lock; }
    ~SharedConnection() { close(); }

private:
    void close() {
        if (m_c)
            xcb_disconnect(m_c);
        m_c = nullptr;
        m_display.clear();
    }
    std::mutex m_lock;
    xcb_connection_t* m_c = nullptr;
    std::string m_display;
};

SharedConnection& shared() {
    static SharedConnection connection;
    return connection;
}

// The window's geometry, or null when it does not exist.
std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometryOf(xcb_connection_t* c, quint64 id) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(id)), &error);
    std::free(error);
    return {reply, &std::free};
}

bool isWindowId(quint64 id) {
    return id != 0 && id <= 0xffffffffu;
}

}  // namespace

bool NativeWindow::exists(quint64 id) {
    if (!isWindowId(id))
        return false;
    std::lock_guard<std::mutex> hold(shared().lock());
    xcb_connection_t* c = shared().get();
    return c && geometryOf(c, id);
}

bool NativeWindow::destroy(quint64 id) {
    if (!isWindowId(id))
        return false;
    std::lock_guard<std::mutex> hold(shared().lock());
    xcb_connection_t* c = shared().get();
    if (!c || !geometryOf(c, id))
        return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_destroy_window_checked(c, xcb_window_t(id)));
    const bool ok = !error;
    std::free(error);
    return ok;
}

QSize NativeWindow::size(quint64 id) {
    if (!isWindowId(id))
        return QSize();
    std::lock_guard<std::mutex> hold(shared().lock());
    xcb_connection_t* c = shared().get();
    if (!c)
        return QSize();
    auto geometry = geometryOf(c, id);
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

std::uint32_t NativeWindow::atom(const char* name) {
    if (!name)
        return 0;
    std::lock_guard<std::mutex> hold(shared().lock());
    xcb_connection_t* c = shared().get();
    if (!c)
        return 0;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const std::uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}
