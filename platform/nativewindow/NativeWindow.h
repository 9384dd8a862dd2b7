#pragma once
#include <QSize>
#include <QtGlobal>

#include <cstdint>

// Native windows of the desktop by their id (X11 window ids; the browser
// host's windows live inside the UI's windows across processes). All calls
// of a process share one connection to the display named by DISPLAY, opened
// at the first call and opened again when it broke or DISPLAY names another
// display; without a display every call answers as if there were no window.
// Safe from any thread.
class NativeWindow {
public:
    // True when id names an existing window.
    static bool exists(quint64 id);
    // Destroys window id and the windows inside it. False when it does not
    // exist or there is no display.
    static bool destroy(quint64 id);
    // The size of window id; an invalid size when it does not exist.
    static QSize size(quint64 id);
    // The display's atom of name (made when missing); 0 without a display.
    static std::uint32_t atom(const char* name);
};
