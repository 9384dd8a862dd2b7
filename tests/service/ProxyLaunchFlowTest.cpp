// The per-user proxy started by the real service: a registered UI client of a
// logged-on user, with "LaunchClient" set, makes the service start the proxy
// in that user's session, and the proxy starts the signed, real UI as that
// user on the session's X display, where its window shows.
#include "ServiceRunner.h"

#include "LaunchAsUserSupport.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace LaunchAsUserSupport;

namespace {

QString settingsFile() { return KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini"; }

QString status(const QVariant& reply) { return reply.toMap().value("Status").toString(); }

// What xdotool prints (trimmed); empty on failure.
QString xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Copies the folder's files (and sub-folders) into target.
bool copyTree(const QString& from, const QString& target) {
    QDir source(from);
    QDir().mkpath(target);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), to) : (QFile::remove(to), !QFile::copy(entry.filePath(), to)))
            return false;
        ::chmod(QFile::encodeName(to).constData(), entry.isDir() ? 0755 : 0644);
    }
    return true;
}

// The real UI's own uid, read from its process.
uid_t uidOf(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return uid_t(-1);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Uid:"))
            return uid_t(line.mid(4).trimmed().split('\t').first().toUInt());
    return uid_t(-1);
}

}  // namespace

TEST(ProxyLaunchFlowTest, LaunchClientStartsTheRealProxyWhichStartsTheSignedUiAsTheUser) {
    openRoot();
    ASSERT_TRUE(trustDevCertificate());
    const QString folder = sharedFolder("opt/quillary");
    ASSERT_TRUE(copyProgram("MvQuillarySvc", folder + "/MvQuillarySvc"));
    ASSERT_TRUE(copyProgram("MvQuillarySvcProxy", folder + "/MvQuillarySvcProxy"));
    ASSERT_TRUE(signAsVendor(folder + "/MvQuillarySvcProxy"));
    const QString ui = folder + "/MelverinTrellium";
    ASSERT_TRUE(copyProgram("MelverinTrellium", ui));
    ASSERT_TRUE(signAsVendor(ui));
    // The UI's resources beside it.
    for (const char* data : {"en-US", "icons", "LocalContent"})
        ASSERT_TRUE(copyTree(TestEnv::binDir() + "/" + data, folder + "/" + data));

    // The user's session runs on a private X server.
    QProcess x;
    x.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -noreset: the server would reset when its last client leaves and
    // refuse a program connecting at that moment.
    x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(x.waitForStarted(10000));
    ASSERT_TRUE(x.waitForReadyRead(10000));
    const QByteArray display = ":" + x.readLine().trimmed();
    {
        const QString path = TestEnv::root() + QStringLiteral("/sessions.json");
        TestEnv::writeFile(path, QStringLiteral(R"({"sessions": [{"id": "c1", "user": "%1", "class": "user",
            "type": "x11", "seat": "seat0", "state": "active", "environment": {"DISPLAY": "%2"}}]})")
                                     .arg(launchUser(), QString::fromLatin1(display))
                                     .toUtf8());
        setenv(SessionTable::kSessionsFileVariable, QFile::encodeName(path).constData(), 1);
    }
    qputenv("DISPLAY", display);

    // The user's UI client registers (with consent) while the service runs.
    const QString ini = sharedFolder("ini") + "/skerrow.ini";
    ASSERT_TRUE(TestEnv::writeFile(ini, "[General]\n"));
    ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), launchUid(), static_cast<gid_t>(-1)), 0);
    {
        ServiceRunner service(folder + "/MvQuillarySvc");
        ASSERT_TRUE(service.start({}));
        QVariantMap reg = serviceRequest("REGISTER", "SKERROW", userKey());
        reg.insert("_APPINIPATH", ini);
        reg.insert("_PRIVACYPOLICYACCEPTED", 1);
        const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", {sendStep(reg)});
        ASSERT_EQ(replies.size(), 1);
        ASSERT_EQ(status(replies.at(0)), "SUCCESS") << replies.at(0).toMap().value("ErrorString").toString().toStdString();
        ASSERT_TRUE(service.stop(SIGTERM));
    }
    // Registration alone launches nothing.
    EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Melverin Trellium$")}).isEmpty());
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue("LaunchClient", "true");
    }

    ServiceRunner service(folder + "/MvQuillarySvc");
    ASSERT_TRUE(service.start({}));
    // The UI's main window shows on the user's display, made by the UI
    // running as the user.
    QString window;
    ASSERT_TRUE(waitFor([&] {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Melverin Trellium$")});
        return !window.isEmpty();
    }, 90000)) << ServiceRunner::readLog(ServiceRunner::serviceLog()).toStdString();
    const pid_t uiPid = pid_t(xdotool({QStringLiteral("getwindowpid"), window.section(QLatin1Char('\n'), 0, 0)}).toInt());
    ASSERT_GT(uiPid, 0);
    EXPECT_EQ(uidOf(uiPid), launchUid());
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(uiPid)), ui);
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(uiPid)), folder);
    ::kill(uiPid, SIGTERM);
    ASSERT_TRUE(waitFor([] {
        return ServiceRunner::readLog(ServiceRunner::serviceLog()).contains("ProxyLauncher::run: exitCode=0");
    }, 30000)) << ServiceRunner::readLog(ServiceRunner::serviceLog()).toStdString();
    EXPECT_TRUE(service.stop(SIGTERM));
    // The setting is used once.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(settings.contains("LaunchClient"));
}
