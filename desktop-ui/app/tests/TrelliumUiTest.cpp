// The real UI on a private X server: its first run shows the privacy page
// (served from 127.0.0.1 in place of the vendor's site) inside its main
// window, and a second start of the user hands its word to the first.
#include "SuiteConfig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QThread::msleep(100);
    return condition();
}

void dieWithTest(QProcess& p) {
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// What xdotool prints for arguments (trimmed); empty on failure.
QString xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The visible top-level window of the UI (its title), 0 when none shows.
quint64 visibleMainWindow() {
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^Melverin Trellium$")});
    return ids.isEmpty() ? 0 : ids.split(QLatin1Char('\n')).first().toULongLong();
}

QImage screenshot(quint64 id) {
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(id), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// Pixels of the test page's red band.
int redPixels(const QImage& shot) {
    int red = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    return red;
}

class TrelliumUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (QProcess* p : {&m_x, &m_server})
            dieWithTest(*p);
        m_x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
        for (QProcess* p : {&m_second, &m_ui, &m_server, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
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

    QProcess m_x, m_server, m_ui, m_second;
    QString m_log;
    QString m_program;
};

}  // namespace

TEST_F(TrelliumUiTest, TheFirstRunShowsThePrivacyPageInTheMainWindow) {
    startUi(m_ui, {});
    ASSERT_TRUE(waitFor([&] { return requests().contains("/privacypolicy.html?dpiRate=1.000000&title=Privacy%20notice&"); }, 60000))
        << requests().toStdString();
    quint64 window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = visibleMainWindow()) != 0; }));
    QImage shot;
    ASSERT_TRUE(waitFor([&] { return redPixels(shot = screenshot(window)) > 20000; }, 30000))
        << redPixels(shot);
    // TRELLIUM_SCREENSHOT names a file that keeps the picture for a look.
    if (qEnvironmentVariableIsSet("TRELLIUM_SCREENSHOT"))
        shot.save(QString::fromLocal8Bit(qgetenv("TRELLIUM_SCREENSHOT")));
    // The window is 800 pixels wide at 96 pixels per inch, and square at first.
    EXPECT_EQ(shot.width(), 800);
    EXPECT_EQ(shot.height(), 800);
    EXPECT_EQ(m_ui.state(), QProcess::Running);
}

TEST_F(TrelliumUiTest, ASecondStartWithPostPurchaseActivatesTheFirst) {
    startUi(m_ui, {QStringLiteral("/TRAY")});
    ASSERT_TRUE(waitFor([&] { return requests().contains("/privacypolicy.html"); }, 60000));
    // In the tray: no window shows.
    QThread::msleep(1000);
    EXPECT_EQ(visibleMainWindow(), 0u);
    startUi(m_second, {QStringLiteral("postPurchase")});
    ASSERT_TRUE(m_second.waitForFinished(20000));
    EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_second.exitCode(), 0);
    ASSERT_TRUE(waitFor([] { return visibleMainWindow() != 0; }));
    EXPECT_EQ(m_ui.state(), QProcess::Running);
    // The second start made no browser of its own: one page load only.
    EXPECT_EQ(requests().count("/privacypolicy.html"), 1);
}
