#pragma once
#include <QSize>
#include <QtGlobal>

// Native windows of the desktop by their id (X11 window ids; the browser
// host's windows live inside the UI's windows across processes). Every call
// opens its own connection to the display named by DISPLAY and answers as if
// there were no window when there is no display.
class NativeWindow {
public:
    // True when id names an existing window.
    static bool exists(quint64 id);
    // Destroys window id and the windows inside it. False when it does not
    // exist or there is no display.
    static bool destroy(quint64 id);
    // The size of window id; an invalid size when it does not exist.
    static QSize size(quint64 id);
};
