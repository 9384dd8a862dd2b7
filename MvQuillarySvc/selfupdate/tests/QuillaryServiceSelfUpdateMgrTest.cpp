#include "SelfUpdateTestBed.h"

#include <QPointer>

using namespace selfupdatetest;

namespace {

class SelfUpdateMgr : public SelfUpdateBed {
protected:
    QuillaryServiceTask* scheduled() const {
        return scheduler->getTask(QuillaryServiceSelfUpdate::TaskClientId, QuillaryServiceSelfUpdate::TaskName);
    }
    QVariantMap send(const QString& name) {
        const QVariantMap request{{"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_REQUEST", name}, {"_APPID", "SKERROW"},
                                  {"_USERID", userKey("jdoe")}};
        QVariantMap reply;
        manager->process(request, reply);
        return reply;
    }
    void lastClientLeaves() {
        ipc->clients = 0;
        emit ipc->clientDisconnected(QStringLiteral("SKERROW:") + userKey("jdoe"));
    }
    // The updater started and waiting for the service, with clients connected.
    QuillaryServiceSelfUpdate* waitingUpdater() {
        installUpdater();
        writeUpdateIni("install");
        ipc->clients = 1;
        QuillaryServiceSelfUpdate* task = runNow();
        EXPECT_TRUE(waitForReport("Wating for service to become idle.")) << log().constData();
        return task;
    }
};

// ---- Scheduling

TEST_F(SelfUpdateMgr, WithAutoSelfUpdateTheTaskIsScheduledFiveSecondsAfterTheStart) {
    settings->setAutoSelfUpdate(true);
    makeManager();
    EXPECT_EQ(scheduled(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return scheduled() != nullptr; }, 20000));
    EXPECT_EQ(scheduled(), manager->task());
    // Never ran: the first run comes after SelfUpdateRunDelay (600000 ms by default).
    EXPECT_EQ(scheduler->armedInterval("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate"), 600000);
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: succeeded (clientId=QMX_SELFUPDATE, "
                       "task=QuillaryServiceSelfUpdate)"));
}

TEST_F(SelfUpdateMgr, TheTaskIsScheduledOnceAndStaysWithTheManagerWhenRemoved) {
    makeManager();
    manager->scheduleSelfUpdateTask();
    QPointer<QuillaryServiceSelfUpdate> task = manager->task();
    ASSERT_FALSE(task.isNull());
    EXPECT_EQ(scheduled(), task.data());
    manager->scheduleSelfUpdateTask();
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: task already exist. Exiting"));

    manager->removeSelfUpdateTask();
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::removeSelfUpdateTask: succeeded (clientId=QMX_SELFUPDATE, "
                       "task=QuillaryServiceSelfUpdate)"));
    EXPECT_EQ(scheduled(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(task.isNull());  // not owned by the scheduler
    manager->scheduleSelfUpdateTask();
    EXPECT_EQ(scheduled(), task.data());
}

TEST_F(SelfUpdateMgr, TheSchedulerMayGoFirstAndTheManagerUnschedulesItsTaskWhenItGoesFirst) {
    makeManager();
    manager->scheduleSelfUpdateTask();
    manager.reset();  // while scheduled: the entry goes with it
    EXPECT_EQ(scheduled(), nullptr);

    makeManager();
    manager->scheduleSelfUpdateTask();
    scheduler.reset();  // the service deletes the scheduler before the manager
    manager->removeSelfUpdateTask();
    manager->scheduleSelfUpdateTask();
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: no task scheduler"));
    manager.reset();
}

TEST_F(SelfUpdateMgr, ANeedReportedByTheServiceRunsTheTaskASecondLater) {
    installUpdater();
    writeUpdateIni("none");
    makeManager();
    manager->runSelfUpdateTaskLater();
    EXPECT_EQ(manager->task(), nullptr);
    ASSERT_TRUE(waitForReport("Server version is Not higher than installed version, return now"))
        << log().constData();
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::launchSelfUpdate (clientId:QMX_SELFUPDATE; "
                       "task:QuillaryServiceSelfUpdate)"));
    EXPECT_EQ(scheduled(), nullptr);  // outside the scheduler
}

// ---- Requests

TEST_F(SelfUpdateMgr, AnAcceptanceBeforeAnyBroadcastIsLoggedAndStillAnsweredWithSuccess) {
    makeManager();
    const QVariantMap reply = send("APPLYSELFUPDATE");
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_EQ(reply.value("_USERID"), userKey("jdoe"));  // a copy of the request
    EXPECT_FALSE(manager->isAccepted());
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdateMgr::acceptSelfUpdate: SelfUpdate not queued to install"));
}

TEST_F(SelfUpdateMgr, ARequestItDoesNotServeGetsUnknownRequest) {
    makeManager();
    const QVariantMap reply = send("APPLYSELFUPDATES");
    EXPECT_EQ(reply.value("Status"), "ERROR");
    EXPECT_EQ(reply.value("ID"), "-2");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 3);
    EXPECT_EQ(reply.value("ErrorString"), "Unknown request.");
}

// ---- Clients going away

TEST_F(SelfUpdateMgr, TheLastClientLeavingWithoutAnAcceptanceUnschedulesTheTaskWhenAutoSelfUpdateIsOff) {
    makeManager();
    manager->scheduleSelfUpdateTask();
    ipc->clients = 1;
    emit ipc->clientDisconnected(QStringLiteral("SKERROW:") + userKey("asmith"));
    EXPECT_NE(scheduled(), nullptr);  // one client remains
    lastClientLeaves();
    EXPECT_EQ(scheduled(), nullptr);
}

TEST_F(SelfUpdateMgr, WithAutoSelfUpdateTheTaskStaysWhenTheLastClientLeaves) {
    settings->setAutoSelfUpdate(true);
    makeManager();
    manager->scheduleSelfUpdateTask();
    lastClientLeaves();
    EXPECT_NE(scheduled(), nullptr);
}

TEST_F(SelfUpdateMgr, AnAcceptanceFollowedByANewBroadcastMustBeGivenAgain) {
    makeManager();
    manager->scheduleSelfUpdateTask();
    QuillaryServiceSelfUpdate* task = waitingUpdater();
    invoke(task, "updating");
    send("APPLYSELFUPDATE");
    ASSERT_TRUE(manager->isAccepted());
    invoke(task, "updating");  // the next check, while the download-complete mutex is there
    EXPECT_EQ(ipc->broadcasts.size(), 2);
    EXPECT_TRUE(manager->isQueued());
    EXPECT_FALSE(manager->isAccepted());

    lastClientLeaves();  // no acceptance since the last broadcast: nothing is released
    EXPECT_TRUE(task->holdsServiceIdleMutex());
    EXPECT_EQ(scheduled(), nullptr);
    EXPECT_FALSE(reported("Wait finished. Service is idle now."));

    ipc->clients = 1;
    send("APPLYSELFUPDATE");
    lastClientLeaves();
    EXPECT_FALSE(task->holdsServiceIdleMutex());
    EXPECT_EQ(settings->getValue("LaunchClient"), "true");
    EXPECT_TRUE(waitForReport("installed"));
}

TEST_F(SelfUpdateMgr, AnApplySignalWhileNoUpdaterWaitsIsIgnored) {
    makeManager();
    manager->scheduleSelfUpdateTask();
    emit manager->applySelfUpdate(true);
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdate::applySelfUpdate: Invalid signal received, update task is not "
                       "available now."));
    EXPECT_EQ(settings->getValue("LaunchClient"), "");
}

}  // namespace
