// A product archive in a folder another account (nobody) may write: the
// install program unpacks it when the record arrives, and checks its
// signature before the session starts. nobody puts a changed archive there
// first and the signed one back before the check: the check reads the very
// file that was unpacked, so it fails (577) and nothing of it runs.
#include "InstallRun.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool asNobody(const QStringList& command) {
    const TestEnv::ProcessResult r = TestEnv::run(
        "setpriv", QStringList{"--reuid=" + QString::number(TestEnv::nobodyUid()),
                               "--regid=" + QString::number(TestEnv::nobodyGid()), "--clear-groups"} + command);
    return r.finished && r.exitCode == 0;
}

// Lets nobody pass through the test's folders to a folder of its own.
void openThePathTo(const QString& folder) {
    for (QString at = QFileInfo(folder).absolutePath(); at.size() > 1 && at != QLatin1String("/tmp"); at = QFileInfo(at).absolutePath()) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) ::chmod(QFile::encodeName(at).constData(), (st.st_mode & 07777) | 0111);
    }
}

}  // namespace

TEST(InstSvcArchiveSwapTest, TheSignatureCheckReadsTheArchiveThatWasUnpacked) {
    QString error;
    const QString built = EngineProduct::build(&error);
    ASSERT_FALSE(built.isEmpty()) << error.toStdString();
    const QString drop = TestEnv::root() + "/drop";
    ASSERT_TRUE(QDir().mkpath(drop));
    openThePathTo(drop);
    ASSERT_EQ(::chown(QFile::encodeName(drop).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    const QString archive = drop + "/Road_Setup.tar";
    const QString signedCopy = drop + "/signed.tar";
    ASSERT_TRUE(QFile::copy(built, signedCopy));
    ASSERT_TRUE(QFile::copy(built + ".p7s", archive + ".p7s"));
    // The changed archive: the product plus a file of nobody's.
    ASSERT_TRUE(QFile::copy(built, archive));
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/extra/planted.txt", "planted"));
    ASSERT_EQ(TestEnv::run("tar", {"-rf", archive, "-C", TestEnv::root() + "/extra", "planted.txt"}).exitCode, 0);

    InstallRun run(archive);
    run.beforeSubscribe = [&] {
        // Unpacked by now; the signed archive goes back in its place.
        EXPECT_TRUE(QFileInfo::exists(ExtractHelper::getExtractPath(archive) + "planted.txt"));
        EXPECT_TRUE(asNobody({"mv", "-f", signedCopy, archive}));
    };
    run.answer = [](const QVariantMap& m) -> QVariantMap {
        if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && m.value("_DATA").toMap().value("_TYPE").toInt() == 1)
            return {{"_RESPONSE", 1}};
        return {};
    };
    ASSERT_TRUE(run.run()) << InstallRun::log();
    EXPECT_EQ(run.result().value("EXITCODE").toString(), "577") << InstallRun::log();
    EXPECT_TRUE(run.notes("SETUPINITIALIZED").isEmpty()) << run.heard();
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + "/RoadAPP/APP.txt"));
    EngineProduct::uninstall();
}
