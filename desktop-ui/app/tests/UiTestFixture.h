#pragma once
// What the UI's tests on a private X server share: the X server (with a
// tray host when asked), the page server on 127.0.0.1 standing in for the
// vendor's site, the UI's processes, and xdotool and screenshot helpers.
#include "SuiteConfig.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <functional>

namespace trellium_test {

inline bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QThread::msleep(100);
    return condition();
}

inline void dieWithTest(QProcess& p) {
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// What xdotool prints for arguments (trimmed); empty on failure.
inline QString xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The visible top-level window of the UI (its title), 0 when none shows.
inline quint64 visibleMainWindow() {
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^Melverin Trellium$")});
    return ids.isEmpty() ? 0 : ids.split(QLatin1Char('\n')).first().toULongLong();
}

inline QImage screenshot(quint64 id) {
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(id), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// Pixels of the test page's red band.
inline int redPixels(const QImage& shot) {
    int red = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    return red;
}

// Where a window is on the screen.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
inline Geometry geometryOf(quint64 id) {
    Geometry g;
    const QString text = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(id)});
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            g.x = value.toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            g.y = value.toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            g.width = value.toInt();
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            g.height = value.toInt();
    }
    return g;
}

// The UI's visible windows other than its main window (tray icon, menu,
// balloon), which carry the program's name.
inline QList<quint64> visibleUiWindows() {
    QList<quint64> ids;
    const QString text = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                  QStringLiteral("^MelverinTrellium$")});
    for (const QString& id : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << id.toULongLong();
    return ids;
}

// Sends window what a window manager sends for its close box
// (WM_PROTOCOLS with WM_DELETE_WINDOW); true once the server has carried it out.
inline bool askToClose(quint64 window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has carried the request out before the
    // connection closes: an X server that sees a client's hang-up together
    // with its last requests drops those requests unread, and a message sent
    // just before closing then never arrives.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    const bool ok = !error && !xcb_connection_has_error(c);
    std::free(error);
    xcb_disconnect(c);
    return ok;
}

inline void click(int x, int y, int button) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
             QString::number(button)});
}

class TrelliumUiTest : public ::testing::Test {
protected:
    // A tray host (trayer) on the X server for tests that use the tray.
    virtual bool wantsTray() const { return false; }

    void SetUp() override {
        dieWithTest(m_tray);
        for (QProcess* p : {&m_x, &m_server})
            dieWithTest(*p);
        // -noreset: a server resets when its last client leaves, and a
        // program connecting meanwhile (the tray host or the UI while a
        // short xdotool query ends) is turned away ("cannot open display").
        m_x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ASSERT_TRUE(m_x.waitForStarted(10000));
        ASSERT_TRUE(m_x.waitForReadyRead(10000));
        const QByteArray display = m_x.readLine().trimmed();
        ASSERT_FALSE(display.isEmpty());
        qputenv("DISPLAY", ":" + display);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        qputenv("QT_QPA_PLATFORM", "xcb");
        QByteArray asan = qgetenv("ASAN_OPTIONS");
        asan.replace("strict_string_checks=1", "strict_string_checks=0");
        qputenv("ASAN_OPTIONS", asan);
        if (wantsTray())
            startTray();
        // Every test starts as a first run: no settings (consent, version,
        // window height) and no session or crash counts left by an earlier
        // test or repetition of this process.
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Melverin/Melverin Trellium"))
            .removeRecursively();
        Registry(Registry::Hive::CurrentUser).deleteKey(QStringLiteral("Software\\Melverin\\Melverin Trellium"));
        // The UI's log, read by tests.
        qputenv("SK_ENABLE_LOG", "true");
        qputenv("SK_LOG_LEVEL", "Info");
        m_uiLog = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Melverin/Melverin Trellium");
        QDir().mkpath(m_uiLog);
        m_uiLog += QStringLiteral("/MelverinTrellium.log");
        QFile::remove(m_uiLog);

        m_log = QDir::tempPath() + QStringLiteral("/trellium-pages.log");
        QFile::remove(m_log);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("python3"),
                       {QStringLiteral(PAGE_SERVER),
                        QStringLiteral(TRELLIUM_TEST_DIR "/pages"), m_log});
        ASSERT_TRUE(m_server.waitForStarted(10000));
        ASSERT_TRUE(m_server.waitForReadyRead(10000));
        const int port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
        // The vendor's site is this server.
        QDir().mkpath(QFileInfo(SuiteConfig::filePath()).absolutePath());
        QSettings suite(SuiteConfig::filePath(), QSettings::IniFormat);
        suite.setValue(QStringLiteral("UI/ContentAddress"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        suite.sync();
        m_program = QString::fromLocal8Bit(qgetenv("QUILLARY_BIN_DIR")) + QStringLiteral("/MelverinTrellium");
    }
    void TearDown() override {
        for (QProcess* p : {&m_second, &m_ui, &m_server, &m_tray, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    // Starts the tray host and waits for its panel.
    void startTray() {
        m_tray.setProcessChannelMode(QProcess::ForwardedChannels);
        m_tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32")});
        ASSERT_TRUE(m_tray.waitForStarted(10000));
        ASSERT_TRUE(waitFor([] { return !xdotool({QStringLiteral("search"), QStringLiteral("--name"),
                                                  QStringLiteral("^panel$")}).isEmpty(); }, 10000));
    }
    void startUi(QProcess& p, const QStringList& arguments) {
        dieWithTest(p);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(m_program, arguments);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    QByteArray requests() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The UI's log so far, whatever its encoding.
    QString uiLog() const {
        QFile f(m_uiLog);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = f.readAll();
        if (bytes.startsWith("\xff\xfe"))
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        return QString::fromUtf8(bytes);
    }

    QProcess m_x, m_tray, m_server, m_ui, m_second;
    QString m_uiLog;
    QString m_log;
    QString m_program;
};

}  // namespace trellium_test
