#pragma once
// What the self-update tests share: a test CA trusted through suite.ini with
// a vendor signer and another company's, a program folder holding the fake
// updater (tests/helpers/fake_updater) as "MvQuillaryUpdater" with its
// "update.ini", a reachable connectivity check on 127.0.0.1, and the service
// objects built directly (the service constructed but not started, a real
// SettingManager and scheduler, an IPC manager that records broadcasts).

#include "IPCManager.h"
#include "Logging.h"
#include "QuillaryService.h"
#include "QuillaryServiceSelfUpdate.h"
#include "QuillaryServiceSelfUpdateMgr.h"
#include "QuillaryServiceTaskScheduler.h"
#include "SelfUpdateStaging.h"
#include "SettingManager.h"
#include "SuiteConfig.h"
#include "roots/KnownFolders.h"
#include "sessions/SessionTable.h"
#include "users/UserInfo.h"

#include "TestEnv.h"
#include "TestSigning.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QTcpServer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace selfupdatetest {

// The IPC manager without servers: broadcasts are kept, the number of
// connected request clients is set by the test.
class RecordingIpc : public IPCManager {
public:
    using IPCManager::IPCManager;
    void broadcast(const QVariantMap& message) override { broadcasts.append(message); }
    int connections() const override { return clients; }
    QList<QVariantMap> broadcasts;
    int clients = 0;
};

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

inline QString modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("none");
    return QString::number(info.st_mode & 07777, 8);
}

inline uid_t ownerOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class SelfUpdateBed : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        ASSERT_TRUE(m_signing.create(TestEnv::root() + "/pki"));
        ASSERT_TRUE(m_connectivity.listen(QHostAddress::LocalHost));
        writeSuiteConfig(m_connectivity.serverPort());
        m_programFolder = TestEnv::root() + "/program";
        m_report = TestEnv::root() + "/report.txt";
        m_marker = TestEnv::root() + "/installed.txt";
        logOn({});
        ipc = std::make_unique<RecordingIpc>(&service);
        settings = std::make_unique<SettingManager>(false, ipc.get());
        scheduler = std::make_unique<QuillaryServiceTaskScheduler>();
    }

    void TearDown() override {
        // Updaters still running (hanging ones) are ended here.
        for (const qint64 pid : reportedPids()) {
            if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
            // Gone from the table once its process object has seen it end.
            waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); });
        }
        manager.reset();
        scheduler.reset();
        settings.reset();
        ipc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Signing

    bool sign(const QString& program, const QString& signer) { return m_signing.sign(program, signer); }
    void writeSuiteConfig(quint16 connectivityPort) {
        ASSERT_TRUE(TestEnv::writeFile(
            SuiteConfig::filePath(),
            "[Trust]\nCABundle=" + (m_signing.caPath()).toUtf8() + "\n[Network]\nConnectivityCheckUrl=http://127.0.0.1:" +
                QByteArray::number(connectivityPort) + "/\nConnectTimeoutMs=5000\n"));
    }

    // ---- The program folder

    QString sourceUpdater() const { return m_programFolder + "/MvQuillaryUpdater"; }
    QString copiedUpdater() const { return SelfUpdateStaging::folder() + "/MvQuillaryUpdater"; }
    QString copiedIni() const { return SelfUpdateStaging::folder() + "/update.ini"; }

    // The fake updater as the program folder's updater, signed by signer ("": unsigned).
    void installUpdater(const QString& signer = QStringLiteral("vendor")) {
        QDir().mkpath(m_programFolder);
        QFile::remove(sourceUpdater());
        QFile::remove(sourceUpdater() + ".p7s");
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/fake_updater", sourceUpdater()));
        ::chmod(QFile::encodeName(sourceUpdater()).constData(), 0755);
        if (!signer.isEmpty()) {
            ASSERT_TRUE(sign(sourceUpdater(), signer));
        }
    }
    // The program folder's "update.ini", telling the fake updater what to do.
    void writeUpdateIni(const QString& mode) {
        ASSERT_TRUE(TestEnv::writeFile(m_programFolder + "/update.ini",
                                       "[Update]\nversion=5.1.0.42\n[FakeUpdater]\nMode=" + mode.toUtf8() +
                                           "\nReport=" + m_report.toUtf8() + "\nMarker=" + m_marker.toUtf8() + "\n"));
    }
    void makeManager() {
        manager = std::make_unique<QuillaryServiceSelfUpdateMgr>(&service, scheduler.get(), settings.get(), ipc.get());
        manager->setProgramFolder(m_programFolder);
        manager->registerRequests(&service);
    }
    // The task, made by a run outside the scheduler (as the service's own need does).
    QuillaryServiceSelfUpdate* runNow() {
        QMetaObject::invokeMethod(manager.get(), "runSelfUpdateTask", Qt::DirectConnection);
        return manager->task();
    }
    static void invoke(QObject* object, const char* slot) {
        QMetaObject::invokeMethod(object, slot, Qt::DirectConnection);
    }

    // ---- What the fake updater reported

    QStringList report() const {
        return QString::fromUtf8(TestEnv::readFile(m_report)).split('\n', Qt::SkipEmptyParts);
    }
    QString reportValue(const QString& key) const {
        for (const QString& line : report())
            if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
        return QString();
    }
    bool reported(const QString& line) const { return report().contains(line); }
    int timesReported(const QString& line) const { return report().count(line); }
    QList<qint64> reportedPids() const {
        QList<qint64> pids;
        for (const QString& line : report())
            if (line.startsWith("pid=")) pids << line.mid(4).toLongLong();
        return pids;
    }
    // Running, not yet ended (a zombie counts as ended).
    static bool isAlive(qint64 pid) {
        const QByteArray stat = TestEnv::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype paren = stat.lastIndexOf(')');
        return paren > 0 && stat.size() > paren + 2 && stat.at(paren + 2) != 'Z';
    }
    bool waitForReport(const QString& line, int timeoutMs = 30000) {
        return waitUntil([&] { return reported(line); }, timeoutMs);
    }

    // ---- Users and clients

    static QString userKey(const QString& login) { return UserInfo::domainName() + "-" + login; }
    // The users logged on in an active desktop session.
    void logOn(const QStringList& logins) {
        QStringList sessions;
        int id = 1;
        for (const QString& login : logins)
            sessions << QStringLiteral(R"({"id": "c%1", "user": "%2", "class": "user", "type": "x11", "seat": "seat0",
                "state": "active"})").arg(id++).arg(login);
        const QString path = TestEnv::root() + "/sessions.json";
        TestEnv::writeFile(path, ("{\"sessions\": [" + sessions.join(",") + "]}").toUtf8());
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    }
    // A registered client (INI entry and consent) with the user's proxy.
    void registerClient(const QString& appId, const QString& login, int proxyType = 0, const QString& host = {},
                        int port = 0, const QString& user = {}, const QString& password = {}) {
        const QString userId = userKey(login);
        const QString ini = TestEnv::root() + "/clients/" + appId + "-" + login + ".ini";
        TestEnv::writeFile(ini, "[General]\n");
        settings->setValue("INIs/" + appId + ":" + userId, ini);
        settings->setValue("PrivacyPolicy/" + userId, 1);
        settings->setValue("Proxy/" + userId + ".ProxyType", proxyType);
        settings->setValue("Proxy/" + userId + ".ProxyHostname", host);
        settings->setValue("Proxy/" + userId + ".ProxyPortnumber", port);
        settings->setValue("Proxy/" + userId + ".ProxyUsername", user, true);
        settings->setValue("Proxy/" + userId + ".ProxyPassword", password, true);
    }

    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }
    static bool logged(const QByteArray& text) { return log().contains(text); }

    QuillaryService service;
    std::unique_ptr<RecordingIpc> ipc;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<QuillaryServiceTaskScheduler> scheduler;
    std::unique_ptr<QuillaryServiceSelfUpdateMgr> manager;
    QTcpServer m_connectivity;
    TestSigning m_signing;
    QString m_programFolder;
    QString m_report;
    QString m_marker;
};

}  // namespace selfupdatetest
