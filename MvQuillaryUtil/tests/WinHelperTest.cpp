// WinHelper: the installation token and the mutex helpers across real
// processes, free disk space and the system checks.
#include "WinHelper.h"

#include "disk/DiskSpace.h"
#include "mutex/NamedMutex.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <ostream>

namespace {

using WinHelper::MutexHandle;

const QString kToken = QStringLiteral("Global\\_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}");

// A WinHelperProbe process (tests/helpers/WinHelperProbe.cpp).
class Probe {
public:
    // Error output is forwarded to the test's own, so only answers arrive on the channel that
    // answer() reads. A failed start is not reported here: answer() then finds the process not
    // running and returns an empty string, which fails the first comparison.
    Probe() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(TestEnv::binDir() + QStringLiteral("/WinHelperProbe"), QStringList());
        m_process.waitForStarted(10000);
    }
    // Closing the channel ends the probe's input loop, so it returns from main and its handle is
    // destroyed in the normal way. The kill is the fallback for a probe still blocked in a call.
    ~Probe() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) kill();
    }
    // Does not wait for the answer, so a test can act while the probe is blocked inside the
    // command. The newline is what makes the probe's getline return.
    void post(const QString& command) {
        m_process.write((command + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(5000);
    }
    // Returns an empty string when the probe has ended or the time is up. A line that arrives
    // later stays readable, so a test may call this with a short limit to show that the probe is
    // still waiting, then call it again for the real answer.
    QString answer(int timeoutMs = 30000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) return QString();
            // The remaining time can drop to 0 after the expiry check above, so at least 1 ms is
            // passed.
            m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString send(const QString& command) {
        post(command);
        return answer();
    }
    // The probe gets no chance to release its mutex, which is how a test leaves an abandoned one
    // behind. Waiting for the end makes sure the process is gone on return.
    void kill() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

TEST(WinHelperToken, RefusedWithoutWaitAndAfterTimeOutWhileAnotherProcessHoldsIt) {
    Probe holder;
    ASSERT_EQ(holder.send("token 0 0"), "handle 0");  // new: owned by the holder

    MutexHandle token = WinHelper::GetInstallFrameworkExecutionToken(false, 0);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ALREADY_EXISTS);

    token = WinHelper::GetInstallFrameworkExecutionToken(true, 300);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ALREADY_EXISTS);

    // Given back: the next caller gets a token of its own.
    ASSERT_EQ(holder.send("release"), "ok");
    token = WinHelper::GetInstallFrameworkExecutionToken(false, 0);
    ASSERT_NE(token, nullptr);
    // The same refusal seen from the other side: 183 is the value of ERROR_ALREADY_EXISTS, and
    // "null" says that no handle was given.
    EXPECT_EQ(holder.send("token 0 0"), "null 183");
    EXPECT_TRUE(WinHelper::ReleaseMutexHelper(token));
    EXPECT_EQ(token, nullptr);
}

TEST(WinHelperToken, WaiterGetsItOnceTheHolderReleases) {
    MutexHandle token = WinHelper::GetInstallFrameworkExecutionToken(false, 0);
    ASSERT_NE(token, nullptr);
    // A second handle keeps the token existing after the owner's handle closes,
    // so the waiter always finds it held and must wait.
    MutexHandle keeper = WinHelper::OpenMutexHelper(WinHelper::InstallFrameworkTokenName);
    ASSERT_NE(keeper, nullptr);

    Probe waiter;
    waiter.post("token 1 30000");
    // The answer can come only after the release below, so the command is posted rather than sent
    // and a short silence is the expected result.
    EXPECT_EQ(waiter.answer(300), QString());  // still waiting
    ASSERT_TRUE(WinHelper::ReleaseMutexHelper(token));
    EXPECT_EQ(waiter.answer(), "handle 183");  // it existed, and is owned now
    // The keeper refers to the same mutex, so a zero wait that times out shows that the waiter
    // owns it and does not merely have it open.
    EXPECT_EQ(WinHelper::WaitForMutexHelper(keeper, 0), WinHelper::WAIT_TIMEOUT);
}

// Both forms of refusal, after a wait and at once, must give the same answer. The token is free at
// the start, so the first call obtains it although waiting is allowed.
TEST(WinHelperToken, WaiterGivesUpAfterItsTimeOut) {
    MutexHandle token = WinHelper::GetInstallFrameworkExecutionToken(true, 1000);
    ASSERT_NE(token, nullptr);
    Probe waiter;
    EXPECT_EQ(waiter.send("token 1 200"), "null 183");
    EXPECT_EQ(waiter.send("token 0 0"), "null 183");
}

TEST(WinHelperToken, TokenOfAKilledHolderIsTakenOver) {
    Probe holder;
    ASSERT_EQ(holder.send("token 0 0"), "handle 0");
    // Without this second handle the mutex could vanish with the killed process, and the call
    // below would create a new one instead of meeting an abandoned one.
    MutexHandle keeper = WinHelper::OpenMutexHelper(WinHelper::InstallFrameworkTokenName);
    ASSERT_NE(keeper, nullptr);
    holder.kill();

    MutexHandle token = WinHelper::GetInstallFrameworkExecutionToken(true, 20000);
    ASSERT_NE(token, nullptr);  // abandoned counts as obtained
    Probe other;
    // Refusing a third process shows that the token taken over is really owned here.
    EXPECT_EQ(other.send("token 1 100"), "null 183");
}

TEST(WinHelperMutex, CreateReportsExistingAndOwnsOnlyWhenNew) {
    MutexHandle mine = WinHelper::CreateMutexHelper(L"_TESTHELPER_");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_SUCCESS);

    Probe other;
    EXPECT_EQ(other.send("create _TESTHELPER_"), "handle 183");
    // 288 is ERROR_NOT_OWNER and the 6 of the next line ERROR_INVALID_HANDLE: the first release
    // fails for want of ownership but still drops the handle, so the second has nothing to
    // release.
    EXPECT_EQ(other.send("release"), "error 288");  // never owned; the handle is closed anyway
    EXPECT_EQ(other.send("release"), "error 6");
    EXPECT_EQ(other.send("open _TESTHELPER_"), "handle 0");

    EXPECT_TRUE(WinHelper::ReleaseMutexHelper(mine));
    EXPECT_EQ(mine, nullptr);
    // The first release set the handle to null, so a repeated release must fail cleanly with an
    // invalid handle error.
    EXPECT_FALSE(WinHelper::ReleaseMutexHelper(mine));
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_INVALID_HANDLE);
}

TEST(WinHelperMutex, OpenFailsWhenNoProcessHoldsIt) {
    EXPECT_EQ(WinHelper::OpenMutexHelper(QStringLiteral("_NOSUCHMUTEX_")), nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_FILE_NOT_FOUND);
    {
        Probe holder;
        ASSERT_EQ(holder.send("create _GONE_"), "handle 0");
        MutexHandle opened = WinHelper::OpenMutexHelper(QStringLiteral("_GONE_"));
        EXPECT_NE(opened, nullptr);
    }
    EXPECT_EQ(WinHelper::OpenMutexHelper(QStringLiteral("_GONE_")), nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_FILE_NOT_FOUND);
}

TEST(WinHelperMutex, NamesAreGlobalAndCutAt259WithThePrefix) {
    MutexHandle mine = WinHelper::CreateMutexHelper(QStringLiteral("_PREFIXED_"));
    ASSERT_NE(mine, nullptr);
    // NamedMutex takes names as they are, so opening both spellings shows that the helper added
    // the "Global\" prefix and left no mutex under the bare name.
    NamedMutex global;
    ASSERT_EQ(global.open(QStringLiteral("Global\\_PREFIXED_")), NamedMutex::Error::None);
    NamedMutex local;
    EXPECT_EQ(local.open(QStringLiteral("_PREFIXED_")), NamedMutex::Error::NotFound);

    // The prefix takes 7 characters, leaving 252 for the name. With 252 times 'k' the limit of 259
    // is reached, so "first" and "second" are both cut off and the two calls meet the same mutex.
    const QString kept(259 - 7, QLatin1Char('k'));  // 259 with "Global\"
    MutexHandle longName = WinHelper::CreateMutexHelper(kept + QStringLiteral("first"));
    ASSERT_NE(longName, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_SUCCESS);
    MutexHandle sameCut = WinHelper::CreateMutexHelper(kept + QStringLiteral("second"));
    ASSERT_NE(sameCut, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ALREADY_EXISTS);
}

TEST(WinHelperMutex, MutexOfAnUntrustedAccountIsDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the mutex file to another account";
    Probe holder;
    ASSERT_EQ(holder.send("create _FOREIGN_"), "handle 0");
    // The holder stays alive meanwhile, so the mutex exists throughout and only the owner of its
    // file changes. Create and open must then refuse it by default, while MutexTrust::anyOwner()
    // accepts it as an existing mutex.
    ASSERT_EQ(::chown(QFile::encodeName(NamedMutex::filePathFor(QStringLiteral("Global\\_FOREIGN_"))).constData(),
                      23456, 23456),
              0);
    EXPECT_EQ(WinHelper::CreateMutexHelper(QStringLiteral("_FOREIGN_")), nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ACCESS_DENIED);
    EXPECT_EQ(WinHelper::OpenMutexHelper(QStringLiteral("_FOREIGN_")), nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ACCESS_DENIED);
    MutexHandle lenient = WinHelper::CreateMutexHelper(QStringLiteral("_FOREIGN_"), MutexTrust::anyOwner());
    EXPECT_NE(lenient, nullptr);
    EXPECT_EQ(WinHelper::lastError(), WinHelper::ERROR_ALREADY_EXISTS);
}

// Paths HasFreeDiskSpace cannot measure, or measures as enough.
struct SpaceCase {
    const char* name;
    QString path;  // "<root>" stands for the test's root folder
    std::uint64_t required;
    bool missingAll;  // true: the whole requirement is reported missing
};
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class WinHelperFreeSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WinHelperFreeSpaceTest, ReportsMissingBytes) {
    // The cases on drive C: are measured in this folder, so it has to exist first.
    ASSERT_TRUE(QDir().mkpath(KnownFolders::systemDrive()));
    const SpaceCase& c = GetParam();
    QString path = c.path;
    path.replace(QStringLiteral("<root>"), TestEnv::root());
    EXPECT_EQ(WinHelper::HasFreeDiskSpace(path, c.required), c.missingAll ? c.required : 0u);
}

// The cases asking for 1ULL << 62 bytes, about 4.6e18, want more than a real disk has free. An
// answer of 0 there shows that the path was not measured at all. "Q:\data" is the opposite case:
// nothing can be measured and the full 4096 comes back as missing.
INSTANTIATE_TEST_SUITE_P(
    Paths, WinHelperFreeSpaceTest,
    ::testing::Values(SpaceCase{"EmptyPath", QString(), 1ULL << 62, false},
                      SpaceCase{"UncPath", "\\\\server\\share\\setup", 1ULL << 62, false},
                      SpaceCase{"RelativePath", "setup\\files", 1ULL << 62, false},
                      SpaceCase{"SystemDriveNothingNeeded", "C:\\Program Files\\x", 0, false},
                      SpaceCase{"SystemDriveOneByte", "c:\\", 1, false},
                      SpaceCase{"DriveWithoutPlace", "Q:\\data", 4096, true},
                      SpaceCase{"LinuxPathNotYetMade", "<root>/no/such/folder/yet", 1, false}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

TEST(WinHelperFreeSpace, MissingBytesAreTheShortfall) {
    ASSERT_TRUE(QDir().mkpath(KnownFolders::systemDrive()));
    quint64 available = 0;
    ASSERT_TRUE(DiskSpace::freeBytes(KnownFolders::systemDrive(), available));
    ASSERT_GT(available, 0u);
    // Asking for 2^50 bytes more than is free makes the expected shortfall 2^50, whatever the size
    // of the disk. The two measurements happen at different moments, hence the tolerance of 1e9
    // bytes below.
    const std::uint64_t required = available + (1ULL << 50);
    const std::uint64_t missing = WinHelper::HasFreeDiskSpace(L"C:\\Program Files\\Melverin", required);
    // Other processes may change the free space a little meanwhile.
    EXPECT_GT(missing, 0u);
    EXPECT_LT(missing, required);
    EXPECT_NEAR(static_cast<double>(missing), static_cast<double>(1ULL << 50), 1e9);
}

TEST(WinHelperSystem, ReportsThisMachine) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // A release such as "6.1.0-18-amd64" has the major version 6, the text before the first dot.
    EXPECT_EQ(WinHelper::GetOSMajorVersion(), QString::fromLatin1(names.release).section('.', 0, 0).toInt());
    EXPECT_GT(WinHelper::GetOSMajorVersion(), 4);
    const int major = WinHelper::GetOSMajorVersion();
    EXPECT_EQ(WinHelper::IsAdmin(major), geteuid() == 0);
    EXPECT_FALSE(WinHelper::IsTerminalServerInstalled(major));
}

}  // namespace
