// The notifications a subscriber hears while the real install program runs
// a real engine product: initialised first, the session's install messages,
// the cancel state, a user message answered (the setup lock held by another
// setup: retry), progress every second while the session runs, the setup
// end, and the queue's exit code last.
#include "EngineProduct.h"
#include "IPCTestSupport.h"
#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"
#include "manager/CSetupManager.h"

#include "TestEnv.h"

#include <QMutex>
#include <QProcess>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

TEST(InstSvcNotificationTest, ASubscriberHearsTheEngineInstallInOrderAndItsAnswersReachTheSession) {
    QString error;
    const QString archive = EngineProduct::build(&error);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    QMutex mutex;
    int next = 0;
    service.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
        QMutexLocker lock(&mutex);
        if (next++ > 0) return {{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}};
        return EngineProduct::record(archive);
    };
    // Another setup holds the machine's setup lock until the subscriber has
    // been asked once.
    int lock = -1;
    ASSERT_EQ(CSetupManager::AcquireSetupMutex(lock), CSetupManager::MutexResult::Free);

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QVariantMap& m : service.handler().messages())
                if (m.value("_REQUEST") == "SERVICESTARTED") return true;
            return false;
        },
        60000));
    ClientHost subscriber(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    std::atomic<int> asked{0};
    subscriber.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        const QString note = m.value("_NOTIFICATION").toString();
        const QVariantMap data = m.value("_DATA").toMap();
        if (note == "USER_MESSAGE") {
            if (asked++ == 0) CSetupManager::ReleaseSetupMutex(lock);
            return {{"_RESPONSE", 4}};  // retry
        }
        if (note == "INSTALLMESSAGE" && data.value("_TYPE").toInt() == 1 && !m.contains("_RESPONSE")) {
            // The session waits for this answer; meanwhile it still runs.
            QThread::msleep(3500);
            return {{"_RESPONSE", 1}};
        }
        return {};
    };
    // Meanwhile a client keeps asking the disk cost: while the session works
    // it is refused as busy, never read beside the session's own work.
    std::atomic<bool> stopAsking{false};
    QStringList costReplies;
    std::thread asker([&] {
        ClientHost in(MvQuillaryInstSvcIPCMgr::_instSvcInServer, true);
        while (!stopAsking) {
            const QVariantMap r = in.request({{"_REQUEST", "GETDISKCOST"}});
            if (r.isEmpty()) break;
            costReplies << r.value("_STATUS").toString() + ":" + r.value("_ERRORCODE").toString();
            QThread::msleep(5);
        }
    });
    QThread::msleep(300);
    subscriber.request({{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
    const bool ended = program.waitForFinished(120000);
    stopAsking = true;
    asker.join();
    for (const QString& r : costReplies) EXPECT_TRUE(r == "SUCCESS:" || r == "ERROR:1" || r == "ERROR:170") << r.toStdString();
    if (lock >= 0) CSetupManager::ReleaseSetupMutex(lock);
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitCode(), 0);
    QThread::msleep(200);

    const QList<QVariantMap> notes = subscriber.handler().messages();
    QStringList seen;
    for (const QVariantMap& m : notes)
        seen << m.value("_NOTIFICATION").toString() + ":" + m.value("_DATA").toMap().value("_TYPE").toString();
    const std::string all = seen.join(' ').toStdString();
    ASSERT_FALSE(notes.isEmpty());
    // Every notification carries the install servers' identity and the record.
    for (const QVariantMap& m : notes) {
        EXPECT_EQ(m.value("_APPID").toString(), "MVQUILLARYINSTSVC");
        EXPECT_EQ(m.value("_USERID").toString(), "host-user");
        if (m.value("_NOTIFICATION") != "SETUP_EXITCODE") EXPECT_EQ(m.value("_ID").toString(), "ROAD") << all;
    }
    const auto indexOf = [&](const QString& prefix) {
        for (int i = 0; i < seen.size(); ++i)
            if (seen[i] == prefix || (!prefix.contains(':') && seen[i].startsWith(prefix + ':'))) return i;
        return -1;
    };
    // The user message about the busy setup came first, with its style.
    const int user = indexOf("USER_MESSAGE");
    ASSERT_GE(user, 0) << all;
    EXPECT_EQ(notes[user].value("_DATA").toMap().value("_TYPE").toInt(), 195);
    EXPECT_EQ(notes[user].value("_DATA").toMap().value("_DLGSTYLE").toInt(), 5);
    EXPECT_EQ(asked.load(), 1) << "one retry was enough";
    const int initialised = indexOf("SETUPINITIALIZED");
    const int installStart = indexOf("INSTALLMESSAGE:2");
    const int cancelState = indexOf("ENABLE_CANCEL");
    const int installEnd = indexOf("INSTALLMESSAGE:4");
    const int setupEnd = indexOf("INSTALLMESSAGE:1");
    ASSERT_GE(initialised, 0) << all;
    EXPECT_LT(user, initialised) << all;
    EXPECT_TRUE(notes[initialised].value("_DATA").toMap().contains("_COMPONENTS"));
    EXPECT_LT(initialised, installStart) << all;
    EXPECT_GE(cancelState, 0) << all;
    EXPECT_LT(installStart, installEnd) << all;
    EXPECT_LT(installEnd, setupEnd) << all;
    EXPECT_EQ(seen.last(), "SETUP_EXITCODE:") << all;
    EXPECT_EQ(notes.last().value("_EXITCODE").toString(), "0");
    EXPECT_EQ(notes[setupEnd].value("_DATA").toMap().value("_EXITCODE").toString(), "0");
    // Progress every second while the session ran: the 3.5 s the setup end
    // was held saw at least two (the subscriber heard them once its answer
    // was written), none after the result.
    EXPECT_GE(seen.mid(setupEnd).count("INSTALLMESSAGE:12"), 2) << all;
    EXPECT_LE(seen.count("INSTALLMESSAGE:12"), 8) << all;
    EXPECT_LT(seen.lastIndexOf("INSTALLMESSAGE:12"), seen.indexOf("SETUP_EXITCODE:")) << all;
    for (const QVariantMap& m : notes)
        if (m.value("_DATA").toMap().value("_TYPE").toInt() == 12) EXPECT_EQ(m.value("_DATA").toMap().size(), 1) << all;
    EngineProduct::uninstall();
}
