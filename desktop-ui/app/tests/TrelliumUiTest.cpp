// The real UI on a private X server: its first run shows the privacy page
// (served from 127.0.0.1 in place of the vendor's site) inside its main
// window, and a second start of the user hands its word to the first.
#include "UiTestFixture.h"

using namespace trellium_test;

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

namespace {
// The decorations the window asks of the window manager (the Motif hints'
// third field); -1 when it sets none.
long decorationsOf(quint64 window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_MOTIF_WM_HINTS")});
    xprop.waitForFinished(10000);
    const QString text = QString::fromUtf8(xprop.readAllStandardOutput());
    const QStringList fields = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    bool ok = false;
    const long value = fields.size() >= 3 ? fields.at(2).trimmed().toLong(&ok, 0) : -1;
    return ok ? value : -1;
}
constexpr long MinimizeBox = 0x20;
}  // namespace

TEST_F(TrelliumUiTest, TheWindowHasAMinimizeBoxOnlyWithConsent) {
    struct Case {
        const char* word;
        bool minimizeBox;
    } cases[] = {{"normal", false}, {"postPurchase", true}};  // a start after a purchase is consent
    for (const Case& c : cases) {
        QProcess ui;
        startUi(ui, {QString::fromLatin1(c.word)});
        quint64 window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = visibleMainWindow()) != 0; })) << c.word;
        ASSERT_TRUE(waitFor([&] { return decorationsOf(window) > 0; }, 10000)) << c.word;
        // Also after the window's height changed.
        xdotool({QStringLiteral("windowsize"), QString::number(window), QStringLiteral("800"), QStringLiteral("900")});
        QThread::msleep(500);
        EXPECT_EQ((decorationsOf(window) & MinimizeBox) != 0, c.minimizeBox) << c.word << " " << decorationsOf(window);
        ui.kill();
        ui.waitForFinished();
    }
}
