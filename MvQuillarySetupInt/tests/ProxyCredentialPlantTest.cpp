// The kept proxy credentials are read only from the account's own regular
// file: what another account (nobody) or a mistake puts in its place - a
// link to credentials elsewhere, a FIFO, a huge file, a copy of the real
// file owned by someone else - is refused at once, never followed, waited
// on or read whole.
#include "ProxyCredentialHandler.h"

#include "Logging.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* kHost = "127.0.0.1";

enum class Plant { Link, Fifo, Big, Copy };

struct PlantCase {
    const char* name;
    Plant plant;
    bool asNobody;  // planted by nobody, else by the account itself
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

// Runs fn in a child process as nobody; true when it returned true.
bool asNobody(const std::function<bool()>& fn) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(TestEnv::nobodyGid()) == 0 &&
                        ::setuid(TestEnv::nobodyUid()) == 0 && fn();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets others pass through every folder of the test's temporary places down
// to folder and write in folder itself (as if its protection had been lost).
void openToOthers(const QString& folder) {
    TestEnv::openRootToOthers();
    const QString home = TestEnv::home();
    for (QString f = folder; f != "/" && f != "/tmp" && !f.isEmpty(); f = QFileInfo(f).absolutePath())
        if (f.startsWith(TestEnv::root() + "/") || f == TestEnv::root() || f.startsWith(home + "/") || f == home)
            ::chmod(QFile::encodeName(f).constData(), f == folder ? 0777 : 0755);
}

class ProxyCredentialPlant : public ::testing::TestWithParam<PlantCase> {};

TEST_P(ProxyCredentialPlant, WhatIsPlantedInPlaceOfTheCredentialFileIsRefusedAtOnce) {
    const PlantCase& c = GetParam();
    Logging::instance().init(TestEnv::root() + "/log", TRACE);
    ProxyInfo info;
    info.hostName = kHost;
    info.userName = "alice";
    info.password = "s3cret pass";
    ASSERT_TRUE(ProxyCredentialHandler::storeCredentials(info, ProxyCredentialHandler::Generic));
    const QString file = ProxyCredentialHandler::credentialFile(kHost);
    const QString folder = QFileInfo(file).absolutePath();
    const QByteArray blob = TestEnv::readFile(file);
    ASSERT_FALSE(blob.isEmpty());
    // Real credentials of the account elsewhere, for a link to point at.
    const QString elsewhere = TestEnv::root() + "/elsewhere.cred";
    TestEnv::writeFile(elsewhere, blob);
    ASSERT_TRUE(QFile::remove(file));
    openToOthers(folder);

    // Everything the child uses is made before it starts.
    const QByteArray path = QFile::encodeName(file);
    const QByteArray target = QFile::encodeName(elsewhere);
    const QByteArray big(1 << 20, 'x');
    auto plant = [&]() -> bool {
        switch (c.plant) {
        case Plant::Link: return ::symlink(target.constData(), path.constData()) == 0;
        case Plant::Fifo: return ::mkfifo(path.constData(), 0666) == 0;
        case Plant::Big:
        case Plant::Copy: {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            const QByteArray& bytes = c.plant == Plant::Big ? big : blob;
            const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
            ::close(fd);
            return written;
        }
        }
        return false;
    };
    ASSERT_TRUE(c.asNobody ? asNobody(plant) : plant());
    // The copy made by the account itself is its own file, and is read.
    const bool expected = c.plant == Plant::Copy && !c.asNobody;

    auto load = std::async(std::launch::async, [] {
        QString user, password;
        const bool loaded = ProxyCredentialHandler::loadCredentials(kHost, user, password);
        return loaded && user == "alice" && password == "s3cret pass";
    });
    const bool done = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done) {
        // A reader waiting on the FIFO is let go, so the test can end.
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(done) << "the reader waited on what was planted";
    EXPECT_EQ(load.get(), expected);
    // What was planted is left alone.
    struct stat st {};
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    if (c.plant == Plant::Link) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else if (c.plant == Plant::Fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, ProxyCredentialPlant,
    ::testing::Values(PlantCase{"link_by_nobody", Plant::Link, true}, PlantCase{"fifo_by_nobody", Plant::Fifo, true},
                      PlantCase{"big_file_by_nobody", Plant::Big, true},
                      PlantCase{"copy_of_the_credentials_by_nobody", Plant::Copy, true},
                      PlantCase{"link_by_the_account", Plant::Link, false},
                      PlantCase{"fifo_by_the_account", Plant::Fifo, false},
                      PlantCase{"big_file_by_the_account", Plant::Big, false},
                      PlantCase{"copy_of_the_credentials_by_the_account", Plant::Copy, false}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

}  // namespace
