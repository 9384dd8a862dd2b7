/*
 * Runs ServiceHost inside the test process and checks which callbacks it makes, what it tells
 * systemd and which unit file it writes or removes. Arguments supplies argv, RecordingHost notes
 * start and stop in the order of the calls, and NotifySocket receives the notifications. Tests
 * that run the service schedule its end from start() with a zero timer, which fires only once the
 * event loop runs; without it exec() would not return.
 */
#include "servicecontrol/ServiceHost.h"
#include "servicecontrol/SystemdUnit.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

// argv for a host: the program path and the given switches.
struct Arguments {
    explicit Arguments(const QStringList& switches) {
        storage.push_back(QCoreApplication::applicationFilePath().toLocal8Bit());
        for (const QString& s : switches) storage.push_back(s.toLocal8Bit());
        // data() gives the writable buffers that argv needs. The pointers lead into storage, so
        // storage must not change afterwards.
        for (QByteArray& s : storage) pointers.push_back(s.data());
        // argv ends with a null pointer, which argc does not count.
        pointers.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    int argc = 0;
};

class RecordingHost : public ServiceHost {
public:
    // args must outlive the host, because the application object keeps using argc and argv.
    RecordingHost(Arguments& args, std::function<void()> onStart)
        : ServiceHost(args.argc, args.pointers.data(), QStringLiteral("Test Service")), m_onStart(std::move(onStart)) {}
    // Filled in call order; it stays empty when the action does not run the service.
    QStringList calls;

protected:
    void start() override {
        calls << QStringLiteral("start");
        // The install and uninstall tests pass no callback.
        if (m_onStart) m_onStart();
    }
    void stop() override { calls << QStringLiteral("stop"); }

private:
    std::function<void()> m_onStart;
};

// A datagram socket standing for systemd's notification socket.
class NotifySocket {
public:
    NotifySocket() {
        m_path = TestEnv::root() + QStringLiteral("/notify.sock");
        // Non-blocking, so that messages() ends when nothing is queued instead of waiting for
        // more.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Zeroed first, so that the copied path is followed by a null byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), path.size());
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Set after bind, so that a sender that sees the variable also finds the socket.
        qputenv("NOTIFY_SOCKET", path);
    }
    ~NotifySocket() {
        // Hosts of later tests in this process must not find the variable and try to notify a
        // closed socket.
        qunsetenv("NOTIFY_SOCKET");
        ::close(m_fd);
    }
    // Each datagram is one message, so one recv gives one list entry. Reading empties the queue: a
    // second call returns only what has arrived since.
    QStringList messages() {
        QStringList out;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out << QString::fromUtf8(buffer, n);
        }
        return out;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// The name becomes part of the test's name in googletest, so it must be unique and made of letters
// and digits.
struct ActionCase {
    const char* name;
    QStringList arguments;
    ServiceHost::Action action;
};
// googletest finds this by argument-dependent lookup and prints the name when a case fails.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ServiceHostActionTest : public ::testing::TestWithParam<ActionCase> {};

}  // namespace

TEST_P(ServiceHostActionTest, FirstArgumentChoosesTheAction) {
    // The program path takes index 0, as in argv, so the first switch is at index 1. The case
    // "none" leaves the path alone in the list.
    QStringList arguments{QStringLiteral("/opt/prog")};
    arguments << GetParam().arguments;
    EXPECT_EQ(ServiceHost::actionOf(arguments), GetParam().action);
}

// Besides the switches themselves, the cases cover upper case, further arguments after the switch
// ("-exec", "-log", "x") and a known switch that is not first: "-deployment", "-i" runs the
// service and installs nothing.
INSTANTIATE_TEST_SUITE_P(
    Switches, ServiceHostActionTest,
    ::testing::Values(ActionCase{"none", {}, ServiceHost::Action::Run},
                      ActionCase{"i", {"-i"}, ServiceHost::Action::Install},
                      ActionCase{"INSTALL", {"-INSTALL"}, ServiceHost::Action::Install},
                      ActionCase{"u", {"-u"}, ServiceHost::Action::Uninstall},
                      ActionCase{"uninstall", {"-uninstall"}, ServiceHost::Action::Uninstall},
                      ActionCase{"e", {"-e"}, ServiceHost::Action::Exec},
                      ActionCase{"exec", {"-exec", "-log", "x"}, ServiceHost::Action::Exec},
                      ActionCase{"v", {"-v"}, ServiceHost::Action::Version},
                      ActionCase{"version", {"-version"}, ServiceHost::Action::Version},
                      ActionCase{"serviceSwitchFirst", {"-deployment", "-i"}, ServiceHost::Action::Run},
                      ActionCase{"unknown", {"-x"}, ServiceHost::Action::Run}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST(ServiceHostTest, SigtermStopsOnceAfterReadyAndTellsSystemd) {
    NotifySocket notify;
    Arguments args({QStringLiteral("-e")});
    // The signal is raised from the loop, so it arrives after start() has returned and the host's
    // handlers must already be in place; the default action would kill the test process.
    RecordingHost host(args, [] { QTimer::singleShot(0, [] { ::raise(SIGTERM); }); });
    EXPECT_EQ(host.exec(), 0);
    EXPECT_EQ(host.calls, QStringList({"start", "stop"}));
    // The order matters as well: ready is reported once, before stopping.
    EXPECT_EQ(notify.messages(), QStringList({"READY=1", "STOPPING=1"}));
}

TEST(ServiceHostTest, SigintAndRepeatedSignalsStopOnce) {
    Arguments args({});
    RecordingHost host(args, [] {
        // Both signals are raised in one callback, before the loop can react to the first, so the
        // second request must find the stop already under way and do nothing.
        QTimer::singleShot(0, [] {
            ::raise(SIGINT);
            ::raise(SIGTERM);
        });
    });
    EXPECT_EQ(host.exec(), 0);
    EXPECT_EQ(host.calls, QStringList({"start", "stop"}));
    // The handlers are gone with the run: the defaults are back.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    // A host that left its handler behind would change how the test process reacts to SIGTERM.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(ServiceHostTest, LoopEndingByItselfStillStops) {
    NotifySocket notify;
    Arguments args({});
    // quit() ends the loop without a stop request, so the host has to send "STOPPING=1" and call
    // stop() after the loop.
    RecordingHost host(args, [] { QTimer::singleShot(0, [] { QCoreApplication::quit(); }); });
    EXPECT_EQ(host.exec(), 0);
    EXPECT_EQ(host.calls, QStringList({"start", "stop"}));
    EXPECT_EQ(notify.messages(), QStringList({"READY=1", "STOPPING=1"}));
}

TEST(ServiceHostTest, InstallWritesTheUnitAndUninstallRemovesIt) {
    const QString templatePath = TestEnv::root() + QStringLiteral("/unit.in");
    ASSERT_TRUE(TestEnv::writeFile(templatePath, "Description=@SERVICE_DESCRIPTION@\n"
                                                 "ExecStart=\"@PROGRAM@\"\n"
                                                 "Environment=\"QUILLARY_ROOT=@ROOT@\"\n# @SERVICE_NAME@\n"));
    Arguments install({QStringLiteral("-install")});
    RecordingHost installer(install, nullptr);
    // The "%" shows that values are quoted on the way into the file: "100%" must come out as
    // "100%%".
    installer.setServiceDescription(QStringLiteral("A 100% test"));
    installer.setUnitName(QStringLiteral("TestSvc"));
    installer.setUnitTemplatePath(templatePath);
    EXPECT_EQ(installer.exec(), 0);
    // Installing must not start the service.
    EXPECT_TRUE(installer.calls.isEmpty());
    const QString unit = KnownFolders::root() + QStringLiteral("/etc/systemd/system/TestSvc.service");
    EXPECT_EQ(SystemdUnit::unitPath(QStringLiteral("TestSvc")), unit);
    // @PROGRAM@ is expected to be the path with symbolic links resolved.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // arg() with two values fills %1 and %2 in one pass, so a "%1" inside a path would not be
    // filled again. "%%" stays as it is, since no digit follows it.
    EXPECT_EQ(QString::fromUtf8(TestEnv::readFile(unit)),
              QStringLiteral("Description=A 100%% test\nExecStart=\"%1\"\nEnvironment=\"QUILLARY_ROOT=%2\"\n# Test Service\n")
                  .arg(program, KnownFolders::root()));
    // Neither the group nor others may write the unit file.
    EXPECT_EQ(QFileInfo(unit).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());

    Arguments uninstall({QStringLiteral("-u")});
    RecordingHost remover(uninstall, nullptr);
    // The unit name must match the one installed, as it decides which file is removed.
    remover.setUnitName(QStringLiteral("TestSvc"));
    EXPECT_EQ(remover.exec(), 0);
    EXPECT_FALSE(QFileInfo::exists(unit));
    // The same host can run its action again; with the file gone, uninstalling fails and gives
    // exit code 1.
    EXPECT_EQ(remover.exec(), 1);  // nothing left to remove
}

TEST(ServiceHostTest, InstallWithoutTemplateFails) {
    Arguments install({QStringLiteral("-i")});
    RecordingHost installer(install, nullptr);
    installer.setUnitName(QStringLiteral("TestSvc"));
    // This template does not exist, so installing must fail before a unit file appears.
    installer.setUnitTemplatePath(TestEnv::root() + QStringLiteral("/missing.in"));
    EXPECT_EQ(installer.exec(), 1);
    EXPECT_FALSE(SystemdUnit::isInstalled(QStringLiteral("TestSvc")));
}
