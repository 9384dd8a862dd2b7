// The command-line downloader killed with SIGKILL at random points of a
// multi-block .tar.lzma2 download and started again, many times: every run
// resumes from the last committed checkpoint (its first ranged GET starts
// where the request log file says), fetches again at most what one
// checkpoint interval and the pipeline's buffers held, and the unpacked
// result is identical to the source.
#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "XzRaw.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using XzRaw::Bytes;

namespace {

struct Place {
    int block = 0;
    uint64_t total = 0, blockDone = 0, chkptId = 0;
    uint64_t position() const { return total + blockDone; }
};

uint64_t key(const QString& text, const char* name) {
    const QRegularExpression re(QStringLiteral("\\n%1=(\\d+)").arg(QLatin1String(name)));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

// The committed place of the one request in the request log file.
Place committed(const std::string& file) {
    QFile f(QString::fromStdString(file));
    Place p;
    if (!f.open(QIODevice::ReadOnly)) return p;
    const QByteArray raw = f.readAll();
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
    p.block = static_cast<int>(key(text, "BLOCK_ID"));
    p.total = key(text, "TOTAL_DOWNLOADED_SIZE");
    p.blockDone = key(text, "BLOCK_DOWNLOADED_SIZE");
    p.chkptId = key(text, "CHKPT_ID");
    return p;
}

pid_t launch(const std::string& state, const std::string& url, uint64_t interval) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const std::string iv = std::to_string(interval);
        if (interval)
            ::execl(FETCHOR_GET, FETCHOR_GET, "--state", state.c_str(), "--interval", iv.c_str(), url.c_str(), nullptr);
        else
            ::execl(FETCHOR_GET, FETCHOR_GET, "--state", state.c_str(), url.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

}  // namespace

TEST(FetchorGetKillTest, KilledAtRandomPointsResumesFromTheLastCheckpointAndUnpacksIdentically) {
    const std::string dir = SampleTree::tempFolder("killtest");
    ASSERT_FALSE(dir.empty());
    const std::string src = dir + "/src";
    // The sample tree (links, long names, odd sizes) and a large file that
    // does not compress, so that the package spans many 4 MiB buffers.
    ASSERT_TRUE(SampleTree::make(src, 1 << 20));
    ASSERT_TRUE(XzRaw::writeFile(src + "/large.bin", XzRaw::random(40 << 20, 7)));
    const Bytes tar = SampleTree::pack(src, "gnu");
    ASSERT_FALSE(tar.empty());
    const Bytes package = XzRaw::package(XzRaw::propFor(1 << 20), XzRaw::compress(tar, 1 << 20));
    ASSERT_GT(package.size(), 40u << 20);

    RangeHttpServer server;
    const size_t count = 3, per = (package.size() + count - 1) / count;
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = std::min(package.size(), i * per), to = std::min(package.size(), from + per);
        paths.push_back("/pkg_00" + std::to_string(i + 1) + "_003.tar.lzma2");
        server.serve(paths.back(), Bytes(package.begin() + static_cast<long>(from), package.begin() + static_cast<long>(to)));
    }
    // About 4 MB/s, so that a kill lands inside the transfer.
    server.setPieceDelay(60);
    const std::string url = "http://localhost:" + std::to_string(server.port()) + paths[0];
    const std::string state = dir + "/state";
    const uint64_t interval = 1 << 20;
    // What may be fetched again after a kill: one interval, plus what the
    // pipeline's channels (4 MiB buffers, the reader's two and one in each
    // later stage's hands) held between the reader and the committing stage.
    const uint64_t allowance = interval + 4 * (4u << 20);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> when(1000, 5000);
    int kills = 0, resumedChecked = 0;
    bool completed = false;
    for (int run = 0; run < 40 && !completed; ++run) {
        const Place before = committed(state + "/download.info");
        const size_t requestsBefore = server.requests().size();
        const uint64_t sentBefore = server.bodyBytesSent();
        const pid_t pid = launch(state, url, interval);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run < 12 ? when(random) : 60000);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ++kills;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "run " << run;
            ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
            completed = true;
        }
        const uint64_t sent = server.bodyBytesSent() - sentBefore;
        std::fprintf(stderr, "run %d: %s, sent %llu\n", run, ended ? "completed" : "killed", static_cast<unsigned long long>(sent));
        const Place after = committed(state + "/download.info");

        // The run's first GET starts at the committed place of the run before.
        const auto requests = server.requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i) {
            if (requests[i].method != "GET") continue;
            if (before.position() > 0) {
                EXPECT_EQ(requests[i].path, paths[static_cast<size_t>(before.block)]) << "run " << run;
                if (before.blockDone > 0) {
                    EXPECT_EQ(requests[i].range, "bytes=" + std::to_string(before.blockDone) + "-") << "run " << run;
                }
                ++resumedChecked;
            }
            break;
        }
        if (!completed) {
            // Everything this run fetched beyond the next run's starting
            // place is fetched again.
            const uint64_t reached = before.position() + sent;
            const uint64_t again = reached > after.position() ? reached - after.position() : 0;
            EXPECT_LE(again, allowance) << "run " << run << " sent " << sent << " committed " << after.position();
            EXPECT_GE(after.position(), before.position()) << "run " << run;
            std::fprintf(stderr, "  committed %llu (id %llu), fetched again %llu\n", static_cast<unsigned long long>(after.position()),
                        static_cast<unsigned long long>(after.chkptId), static_cast<unsigned long long>(again));
        }
    }
    ASSERT_TRUE(completed) << "no run completed";
    EXPECT_GE(kills, 3);
    EXPECT_GE(resumedChecked, 2) << "too few runs resumed from a checkpoint";
    EXPECT_TRUE(SampleTree::same(src, state + "/files"));
    XzRaw::shell("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'");
}

namespace {

// Names in folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

}  // namespace

// Killed while it moves the unpacked result into place: the next run finishes
// the move, then reports the download completed.
TEST(FetchorGetKillTest, KilledDuringCompletionFinishesTheMoveOnTheNextRun) {
    const std::string dir = SampleTree::tempFolder("fgcomplete");
    ASSERT_FALSE(dir.empty());
    const std::string src = dir + "/src";
    // Many top-level entries make the move take long enough to be caught.
    ASSERT_TRUE(XzRaw::shell("mkdir '" + src + "' && cd '" + src + "' && for i in $(seq 1 4000); do echo $i > f$i; done"));
    RangeHttpServer server;
    server.serve("/many.tar.lzma2", XzRaw::package(XzRaw::propFor(1 << 20), XzRaw::compress(SampleTree::pack(src), 1 << 20)));
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/many.tar.lzma2";
    bool caught = false;
    for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
        const std::string state = dir + "/state" + std::to_string(attempt);
        const std::string files = state + "/files";
        ASSERT_TRUE(XzRaw::shell("mkdir -p '" + files + "'"));
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, files.c_str(), IN_MOVED_TO), 0);
        const pid_t pid = launch(state, url, 0);
        ASSERT_GT(pid, 0);
        // The first entry moved into files/ (other than the work folder
        // itself) means the move has begun: kill at once.
        for (int i = 0; i < 60000; ++i) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                ::kill(pid, SIGKILL);
                break;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(watch);
        std::string work;
        for (const std::string& n : entries(files))
            if (n.compare(0, 3, "MV_") == 0) work = files + "/" + n;
        const size_t left = work.empty() ? 0 : entries(work).size();
        if (left == 0 || left == 4000) continue;  // killed before or after the move
        caught = true;
        std::fprintf(stderr, "attempt %d: killed with %zu entries still to move\n", attempt, left);
        const pid_t again = launch(state, url, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(again, &status, 0), again);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(XzRaw::shell("test -e '" + work + "'")) << "the work folder is left";
        EXPECT_TRUE(SampleTree::same(src, files));
    }
    EXPECT_TRUE(caught) << "no kill landed during the move";
    XzRaw::shell("rm -rf '" + dir + "'");
}
