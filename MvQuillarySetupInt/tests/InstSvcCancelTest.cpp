// The user cancels an engine install run by the real install program: a
// folder stands where the product's file goes, so the installer asks the
// subscriber what to do (error 1310, abort/retry/ignore). Its answer
// decides: Cancel rolls the setup back, its requisites too (1602); a cancel
// request meanwhile is confirmed by the subscriber (CONFIRM_CANCEL, Yes) and
// the run ends as the user's rollback (1602); Retry once the folder is gone
// installs.
#include "InstallRun.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

#include <gtest/gtest.h>

TEST(InstSvcCancelTest, TheSubscribersAnswerCancelsTheInstallAndItIsRolledBack) {
    QString error;
    const QString archive = EngineProduct::build(&error);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    const QString file = KnownFolders::programFiles() + "/RoadAPP/APP.txt";

    enum Way { AnswerCancel, RequestCancel, RetryAfterFix };
    struct Case {
        const char* name;
        Way way;
        const char* exitCode;
        bool userRollback;
        bool installed;
    };
    const Case cases[] = {
        {"the error answered Cancel", AnswerCancel, "1602", false, false},
        {"a cancel request confirmed", RequestCancel, "1602", true, false},
        {"retry once the folder is gone", RetryAfterFix, "0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(file + "/in-the-way"));
        InstallRun run(archive);
        std::atomic<int> errors{0};
        std::atomic<bool> confirmed{false};
        QVariantMap cancelReply;
        run.answer = [&](const QVariantMap& m) -> QVariantMap {
            const QString note = m.value("_NOTIFICATION").toString();
            const int type = m.value("_DATA").toMap().value("_TYPE").toInt();
            if (note == "CONFIRM_CANCEL") {
                confirmed = true;
                return {{"_RESPONSE", 6}};  // yes, cancel
            }
            if (note == "INSTALLMESSAGE" && type == 25 && m.value("_DATA").toMap().value("_MESSAGE").toString().contains("1310")) {
                const int n = errors++;
                switch (c.way) {
                case AnswerCancel:
                    return {{"_RESPONSE", 2}};
                case RequestCancel:
                    if (n == 0) {
                        ClientHost in(MvQuillaryInstSvcIPCMgr::_instSvcInServer, true);
                        cancelReply = in.request({{"_REQUEST", "CANCEL_INSTALL"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
                    }
                    // Retry while the cancel is on its way, then give up.
                    return {{"_RESPONSE", confirmed ? 3 : 4}};
                case RetryAfterFix:
                    QDir(file).removeRecursively();
                    return {{"_RESPONSE", 4}};
                }
            }
            // The setup end and the error that ends the install wait for an
            // answer too.
            if (note == "INSTALLMESSAGE" && (type == 1 || type == 25)) return {{"_RESPONSE", 1}};
            return {};
        };
        ASSERT_TRUE(run.run()) << InstallRun::log();
        EXPECT_EQ(run.program().exitCode(), 0);
        EXPECT_GE(errors.load(), 1) << run.heard();
        const QList<QVariantMap> asked = run.notes("INSTALLMESSAGE", 25);
        ASSERT_FALSE(asked.isEmpty()) << run.heard();
        EXPECT_EQ(asked.first().value("_DATA").toMap().value("_UIFLAGS").toInt() & 0xF, 2) << "abort, retry or ignore";
        if (c.way == RequestCancel) {
            EXPECT_EQ(cancelReply.value("_STATUS").toString(), "SUCCESS");
            EXPECT_TRUE(confirmed.load()) << run.heard();
            EXPECT_EQ(run.notes("CONFIRM_CANCEL").size(), 1) << run.heard();
        }

        const QVariantMap result = run.result();
        EXPECT_EQ(result.value("EXITCODE").toString(), c.exitCode) << InstallRun::log();
        EXPECT_EQ(result.value("USER_ROLLBACK").toBool(), c.userRollback);
        const QList<QVariantMap> exits = run.notes("SETUP_EXITCODE");
        ASSERT_EQ(exits.size(), 1) << run.heard();
        EXPECT_EQ(exits.first().value("_EXITCODE").toString(), c.exitCode);
        const QList<QVariantMap> ends = run.notes("INSTALLMESSAGE", 1);
        ASSERT_EQ(ends.size(), 1) << run.heard();
        // The setup end carries the installer's result; after a confirmed
        // cancel the session's result is the cancel's (1602), told above.
        if (c.way != RequestCancel) EXPECT_EQ(ends.first().value("_DATA").toMap().value("_EXITCODE").toString(), c.exitCode);
        // Rolled back: the folder that stood in the way is as it was.
        EXPECT_EQ(QFileInfo(file).isFile(), c.installed);
        if (!c.installed) EXPECT_TRUE(QFileInfo::exists(file + "/in-the-way"));
        // The requisites installed before it in the same setup go back too.
        EXPECT_EQ(QFileInfo::exists(KnownFolders::programFiles() + "/RoadPRE/PRE.txt"), c.installed);
        EXPECT_EQ(QFileInfo::exists(KnownFolders::programFiles() + "/RoadSHR/SHR.txt"), c.installed);
        QDir(file).removeRecursively();
        EngineProduct::uninstall();
    }
}
