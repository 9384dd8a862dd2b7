// The install proxy against the real service: the service hands its
// install queue only to the install program it started itself, so an
// install proxy that nothing in the system started is refused, and says so.
#include "LaunchAsUserSupport.h"
#include "Logging.h"
#include "ServiceRunner.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace LaunchAsUserSupport;

TEST(InstProxyServiceTest, TheRealServiceRefusesAProxyItDidNotStartAndTheProxySaysSo) {
    {
        QSettings settings(KnownFolders::userAppData() + QStringLiteral("/Melverin/Melverin Quillary.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("LoggingLevel"), 0);
    }
    ServiceRunner service;
    ASSERT_TRUE(service.start({}, QStringLiteral("MvQuillaryRequestServer"))) << service.errorOutput().toStdString();
    // A registered client of this account: the service then asks no more
    // than whether the asker is the install program it started.
    const QString user = keyOf(UserInfo::currentUserName());
    const QString ini = TestEnv::root() + QStringLiteral("/demo.ini");
    ASSERT_TRUE(TestEnv::writeFile(ini, ""));
    const QVariantList registered = runPlainClient(
        QStringLiteral("QuillaryServiceRequestManager"),
        {sendStep({{"_REQUEST", "REGISTER"}, {"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_APPID", "DEMO"}, {"_USERID", user},
                   {"_VERSION", "7.0.7.232"}, {"_APPINIPATH", ini}})});
    ASSERT_EQ(registered.value(0).toMap().value("Status").toString(), "SUCCESS");
    const TestEnv::ProcessResult result =
        TestEnv::run(TestEnv::binDir() + QStringLiteral("/MvQuillarySvcInstProxy"), {QStringLiteral("DEMO:") + user}, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("the service refused INSTALLNEXT: ErrorCode 11")) << result.err.toStdString();
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::defaultLogFolder() + QStringLiteral("/MvQuillarySvcInstProxy.log")));
    EXPECT_TRUE(log.contains("InstProxyIPCMgr::onRequestServerConnected")) << log.toStdString();
    EXPECT_TRUE(log.contains("Install::installNext: the service refused INSTALLNEXT"));
    EXPECT_TRUE(service.isRunning());
    EXPECT_TRUE(service.stop(SIGTERM));
}
