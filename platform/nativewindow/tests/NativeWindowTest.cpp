// Native window queries on a private X server that reports every client
// connection: all queries of a process share one connection.
#include "nativewindow/NativeWindow.h"
#include "nativewindow/TrayHostWatcher.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

class PrivateDisplay {
public:
    PrivateDisplay() {
        m_x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-audit"),
                                           QStringLiteral("4"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (m_x.waitForStarted(10000) && m_x.waitForReadyRead(10000))
            m_name = ":" + m_x.readLine().trimmed();
    }
    ~PrivateDisplay() {
        m_x.kill();
        m_x.waitForFinished();
    }
    QByteArray name() const { return m_name; }
    // Client connections the server has accepted so far.
    int connections() {
        m_x.waitForReadyRead(200);
        m_log += m_x.readAllStandardError();
        return m_log.count(" connected from ");
    }

private:
    QProcess m_x;
    QByteArray m_name;
    QByteArray m_log;
};

// A window of the test's own, on display.
struct TestWindow {
    explicit TestWindow(const QByteArray& display) {
        c = xcb_connect(display.constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 123, 45, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~TestWindow() { xcb_disconnect(c); }
    xcb_connection_t* c = nullptr;
    xcb_window_t id = 0;
};

}  // namespace

TEST(NativeWindowTest, QueriesShareOneConnectionAndFollowTheDisplay) {
    PrivateDisplay first;
    ASSERT_FALSE(first.name().isEmpty());
    qputenv("DISPLAY", first.name());
    TestWindow window(first.name());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(NativeWindow::exists(window.id));
        ASSERT_EQ(NativeWindow::size(window.id), QSize(123, 45));
    }
    EXPECT_FALSE(NativeWindow::exists(window.id + 1000));
    EXPECT_NE(NativeWindow::atom("WM_PROTOCOLS"), 0u);
    // The test's own connection and one for every query.
    QThread::msleep(300);
    EXPECT_EQ(first.connections(), 2);

    // Another display: the queries go there.
    PrivateDisplay second;
    ASSERT_FALSE(second.name().isEmpty());
    TestWindow other(second.name());
    qputenv("DISPLAY", second.name());
    EXPECT_EQ(NativeWindow::size(other.id), QSize(123, 45));
    EXPECT_TRUE(NativeWindow::destroy(other.id));
    EXPECT_FALSE(NativeWindow::exists(other.id));
    // No display: no window.
    qunsetenv("DISPLAY");
    EXPECT_FALSE(NativeWindow::exists(other.id));
    EXPECT_EQ(NativeWindow::atom("WM_PROTOCOLS"), 0u);
}

// The tray's selection is named after the screen the display name picks.
TEST(TrayHostWatcherTest, ScreenOfADisplayName) {
    const struct {
        const char* display;
        int screen;
    } cases[] = {{nullptr, 0},      {"", 0},         {":0", 0},          {":0.1", 1},
                 {"host:2.3", 3},   {"garbage", 0},  {":0.x", 0},        {"[::1]:5.2", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(TrayHostWatcher::screenOf(c.display), c.screen) << (c.display ? c.display : "(null)");
}
