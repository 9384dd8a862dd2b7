// The files-in-use prompt of real installs: a file the install replaces,
// held open by another process, makes the installer ask (FilesInUse) with
// that process before anything is written; the answer decides.
#include "MsiInstallPackage.h"
#include "TestEnv.h"
#include "msi/MsiExternalUi.h"
#include "msi/MsiFilesInUse.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

namespace {

bool holdsOpen(qint64 pid, const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == target) return true;
    return false;
}

bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i, QThread::msleep(20))
        if (condition()) return true;
    return false;
}

}  // namespace

TEST(MsiFilesInUseTest, TheTextListsEachProgramAsIdAndName) {
    EXPECT_EQ(MsiFilesInUse::text({}), QString());
    EXPECT_EQ(MsiFilesInUse::text({{12, QStringLiteral("editor")}, {345, QStringLiteral("viewer")}}),
              QStringLiteral("12:editor:345:viewer"));
}

TEST(MsiFilesInUseTest, AHeldFileIsAskedAboutAndTheAnswerDecides) {
    const QString code = QStringLiteral("{D0F11E00-0000-4000-8000-000000000001}");
    QString error;
    const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/inuse"),
                                                 MsiInstallPackage::Product{code, QStringLiteral("inuse"), QStringLiteral("InUse Suite")}, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    QString location;
    MsiProductStore::getProductInfo(code, QStringLiteral("InstallLocation"), location);
    const QString held = KnownFolders::fromWindowsPath(location) + QLatin1String("/inuse.exe");
    ASSERT_TRUE(QFileInfo::exists(held)) << held.toStdString();

    struct Case {
        const char* name;
        uint32_t filter;
        int answer;
        bool closeWhenAsked;
        int asked;
        uint32_t result;
        bool replaced;
    };
    const uint32_t all = 0xFFFFFFFFu;
    const uint32_t withoutFilesInUse = all & ~MsiExternalUi::bitOf(MsiExternalUi::FilesInUse);
    const Case cases[] = {
        {"cancel: nothing written", all, MsiExternalUi::Cancel, false, 1, MsiInstaller::UserExit, false},
        {"abort: nothing written", all, MsiExternalUi::Abort, false, 1, MsiInstaller::UserExit, false},
        {"closed, then retry", all, MsiExternalUi::Retry, true, 1, MsiResult::Success, true},
        {"retry while held asks again", all, MsiExternalUi::Retry, false, 17, MsiResult::Success, true},
        {"ignore", all, MsiExternalUi::Ignore, false, 1, MsiResult::Success, true},
        {"a filter without the prompt", withoutFilesInUse, MsiExternalUi::Cancel, false, 0, MsiResult::Success, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestEnv::writeFile(held, "changed by hand"));
        QProcess holder;
        holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 120"), held});
        ASSERT_TRUE(holder.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return holdsOpen(holder.processId(), held); }));
        std::vector<QString> asked;
        uint32_t flags = 0;
        MsiExternalUi::set(
            [&](uint32_t type, const QString& text) {
                if ((type & 0xFF000000u) != MsiExternalUi::FilesInUse) return int(MsiExternalUi::Ok);
                asked.push_back(text);
                flags = type & 0x00FFFFFFu;
                if (c.closeWhenAsked) {
                    ::kill(pid_t(holder.processId()), SIGKILL);
                    waitFor([&] { return !holdsOpen(holder.processId(), held); });
                }
                return c.answer;
            },
            c.filter);
        EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), c.result) << error.toStdString();
        MsiExternalUi::set({}, 0);
        ASSERT_EQ(int(asked.size()), c.asked);
        if (!asked.empty()) {
            EXPECT_EQ(asked.front(), QStringLiteral("%1:sleep").arg(holder.processId()));
            EXPECT_EQ(flags, MsiExternalUi::AbortRetryIgnore | MsiExternalUi::IconWarning);
        }
        EXPECT_EQ(TestEnv::readFile(held) != "changed by hand", c.replaced);
        holder.kill();
        holder.waitForFinished();
    }
    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
}
