#include "NativeWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct Connection {
    Connection() {
        if (std::getenv("DISPLAY"))
            c = xcb_connect(nullptr, nullptr);
        if (c && xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            c = nullptr;
        }
    }
    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
    xcb_connection_t* c = nullptr;
};

// The window's geometry, or null when it does not exist.
std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometryOf(xcb_connection_t* c, quint64 id) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(id)), &error);
    std::free(error);
    return {reply, &std::free};
}

}  // namespace

bool NativeWindow::exists(quint64 id) {
    Connection connection;
    return id != 0 && id <= 0xffffffffu && connection.c && geometryOf(connection.c, id);
}

bool NativeWindow::destroy(quint64 id) {
    Connection connection;
    if (id == 0 || id > 0xffffffffu || !connection.c || !geometryOf(connection.c, id))
        return false;
    xcb_generic_error_t* error = xcb_request_check(connection.c, xcb_destroy_window_checked(connection.c, xcb_window_t(id)));
    const bool ok = !error;
    std::free(error);
    return ok;
}

QSize NativeWindow::size(quint64 id) {
    Connection connection;
    if (id == 0 || id > 0xffffffffu || !connection.c)
        return QSize();
    auto geometry = geometryOf(connection.c, id);
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}
