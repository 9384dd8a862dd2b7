// The real install program runs an engine product over a file of it that
// another process holds open. The program's sessions are quiet (the setup
// engine runs no other), and a quiet install never asks about files in use:
// the installer's filter for quiet installs leaves the prompt out. The file
// is replaced beside its holder, which keeps reading the old one, and the
// subscriber hears no files-in-use message.
#include "InstallRun.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Whether process pid has path open (one of its descriptors names it).
bool holdsOpen(qint64 pid, const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == target) return true;
    return false;
}

}  // namespace

TEST(InstSvcFilesInUseTest, AQuietSessionReplacesAHeldFileWithoutAskingAndItsHolderKeepsTheOldOne) {
    QString error;
    const QString archive = EngineProduct::build(&error);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    const QString file = KnownFolders::programFiles() + "/RoadAPP/APP.txt";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(TestEnv::writeFile(file, "old APP file\n"));
    QProcess holder;
    holder.start("sh", {"-c", "exec 3<\"$0\"; exec sleep 120", file});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return holdsOpen(holder.processId(), file); }, 10000));

    InstallRun run(archive);
    run.answer = [](const QVariantMap& m) -> QVariantMap {
        if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && m.value("_DATA").toMap().value("_TYPE").toInt() == 1)
            return {{"_RESPONSE", 1}};
        return {{"_RESPONSE", 2}};  // anything asked on the way would cancel
    };
    ASSERT_TRUE(run.run()) << InstallRun::log();
    EXPECT_EQ(run.program().exitCode(), 0);
    EXPECT_TRUE(run.notes("INSTALLMESSAGE", 29).isEmpty()) << run.heard();
    EXPECT_TRUE(run.notes("INSTALLMESSAGE", 30).isEmpty()) << run.heard();
    EXPECT_EQ(run.result().value("EXITCODE").toString(), "0") << InstallRun::log();
    EXPECT_EQ(TestEnv::readFile(file), "APP file\n");
    EXPECT_EQ(TestEnv::readFile(QStringLiteral("/proc/%1/fd/3").arg(holder.processId())), "old APP file\n");
    holder.kill();
    holder.waitForFinished();
    EngineProduct::uninstall();
}
