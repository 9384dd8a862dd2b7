// The per-user proxy started by the real service: a registered UI client of a
// logged-on user, with "LaunchClient" set, makes the service start the proxy
// in that user's session, and the proxy starts the signed UI as that user.
#include "ServiceRunner.h"

#include "LaunchAsUserSupport.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <csignal>
#include <unistd.h>

using namespace LaunchAsUserSupport;

namespace {

QString settingsFile() { return KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini"; }

QString status(const QVariant& reply) { return reply.toMap().value("Status").toString(); }

}  // namespace

TEST(ProxyLaunchFlowTest, LaunchClientStartsTheRealProxyWhichStartsTheSignedUiAsTheUser) {
    openRoot();
    ASSERT_TRUE(trustDevCertificate());
    writeSessions(launchUser());
    const QString folder = sharedFolder("opt/quillary");
    ASSERT_TRUE(copyProgram("MvQuillarySvc", folder + "/MvQuillarySvc"));
    ASSERT_TRUE(copyProgram("MvQuillarySvcProxy", folder + "/MvQuillarySvcProxy"));
    ASSERT_TRUE(signAsVendor(folder + "/MvQuillarySvcProxy"));
    const QString ui = folder + "/MelverinTrellium";
    ASSERT_TRUE(copyProgram("fake_trellium", ui));
    ASSERT_TRUE(signAsVendor(ui));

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
    EXPECT_FALSE(QFile::exists(ui + ".ran"));  // registration alone launches nothing
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue("LaunchClient", "true");
    }

    ServiceRunner service(folder + "/MvQuillarySvc");
    ASSERT_TRUE(service.start({}));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(ui + ".ran"); }, 60000))
        << ServiceRunner::readLog(ServiceRunner::serviceLog()).toStdString();
    const QByteArray ran = TestEnv::readFile(ui + ".ran");
    EXPECT_TRUE(ran.contains("uid=" + QByteArray::number(launchUid()) + "\n")) << ran.constData();
    EXPECT_TRUE(ran.contains("cwd=" + folder.toUtf8() + "\n"));
    EXPECT_TRUE(ran.contains("env:QUILLARY_ROOT=" + TestEnv::root().toUtf8() + "\n"));
    ASSERT_TRUE(waitFor([] {
        return ServiceRunner::readLog(ServiceRunner::serviceLog()).contains("ProxyLauncher::run: exitCode=0");
    }, 30000)) << ServiceRunner::readLog(ServiceRunner::serviceLog()).toStdString();
    EXPECT_TRUE(service.stop(SIGTERM));
    // The setting is used once.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(settings.contains("LaunchClient"));
}
