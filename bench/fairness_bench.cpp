// What one account can do to another through the service: root's request
// latency (a document-store VERSION on the request socket, answered by the
// service's main thread) while the account nobody floods the service, as a
// ratio to root's latency when the service is idle, and how much memory a
// flood of large unread requests makes the service hold against the
// account's share, during the flood and after its connections have closed.
//
// The service runs in this process on a temporary root, as the tests run it;
// the flooding clients are threads acting as nobody (so the service sees
// nobody's uid as their peer). Needs root. Prints one line per figure.
#include "CommandLine.h"
#include "IPCEndpoint.h"
#include "Logging.h"
#include "QuillaryService.h"
#include "SdsHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kServer = QStringLiteral("QuillaryServiceRequestManager");
const int kDocuments = 20000;

uid_t g_nobodyUid = 65534;
gid_t g_nobodyGid = 65534;

// A socket connected to the service's request socket; on a thread that
// acts as nobody when asNobody (the calling thread's own account otherwise).
int connectTo(const QString& path, bool asNobody) {
    sockaddr_un address{};
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    int fd = -1;
    std::thread worker([&] {
        if (asNobody && (::syscall(SYS_setresgid, g_nobodyGid, g_nobodyGid, g_nobodyGid) != 0 ||
                         ::syscall(SYS_setresuid, g_nobodyUid, g_nobodyUid, g_nobodyUid) != 0))
            return;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    worker.join();
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Reads one reply: a JSON object, complete when its braces balance outside
// strings. False when the connection ends or 30 s pass.
bool readReply(int fd) {
    int depth = 0;
    bool inString = false, escaped = false, started = false;
    char buffer[65536];
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (inString) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
                started = true;
            } else if (c == '}' && --depth == 0 && started) {
                return true;  // the service answers one request at a time: nothing follows
            }
        }
    }
    return false;
}

struct Latency {
    double median = 0;
    double p95 = 0;
    double slowest = 0;
};

// count of root's requests, one after the other, each timed from its write
// to the end of its reply.
Latency measureRoot(const QString& path, int count) {
    const int fd = connectTo(path, false);
    std::vector<double> ms;
    const QByteArray version = R"({"_PROTOCOL":"SDS-V1","_COMMAND":"VERSION"})";
    for (int i = 0; i < count && fd >= 0; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!writeAll(fd, version) || !readReply(fd)) break;
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    if (fd >= 0) ::close(fd);
    Latency l;
    if (ms.empty()) return l;
    std::sort(ms.begin(), ms.end());
    l.median = ms[ms.size() / 2];
    l.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    l.slowest = ms.back();
    return l;
}

// Runs work on its own thread while this (the service's main) thread keeps
// the service going.
void runBeside(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
}

qint64 residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Clients of nobody, each sending request back to back and reading every
// reply, until stop.
struct Flood {
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    void start(const QString& path, int connections, const QByteArray& request) {
        for (int c = 0; c < connections; ++c) {
            const int fd = connectTo(path, true);
            if (fd < 0) continue;
            threads.emplace_back([this, fd, request] {
                while (!stop && writeAll(fd, request) && readReply(fd)) ++answered;
                ::close(fd);
            });
        }
    }
    void end() {
        stop = true;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

void report(const char* what, const Latency& idle, const Latency& busy, int answered) {
    std::printf("%-58s median %7.2f ms (x%6.2f of idle)  p95 %7.2f ms (x%6.2f)  slowest %7.2f ms  [%d flood replies]\n",
                what, busy.median, idle.median > 0 ? busy.median / idle.median : 0, busy.p95,
                idle.p95 > 0 ? busy.p95 / idle.p95 : 0, busy.slowest, answered);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "fairness_bench: needs root, to flood the service as the account nobody\n");
        return 1;
    }
    if (const passwd* entry = ::getpwnam("nobody")) {
        g_nobodyUid = entry->pw_uid;
        g_nobodyGid = entry->pw_gid;
    }
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);  // nobody connects through it
    const QByteArray rootPath = QFile::encodeName(root.path());
    ::setenv("QUILLARY_ROOT", rootPath.constData(), 1);
    ::setenv("HOME", (rootPath + "/home").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (rootPath + "/home/.config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (rootPath + "/home/.local/share").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (rootPath + "/home/run").constData(), 1);
    QCoreApplication app(argc, argv);
    CommandLine::instance()->setCommandline({QStringLiteral("MvQuillarySvc")});
    QuillaryService service;
    service.start();
    const QString path = IPCEndpoint::path(kServer);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    SdsHandler* store = service.sdsHandler();
    if (!store || !QFileInfo::exists(path)) {
        std::fprintf(stderr, "fairness_bench: the service did not start\n");
        return 1;
    }
    const QString document = QStringLiteral(R"({"state":0,"name":"%1"})").arg(QString(1000, QLatin1Char('d')));
    for (int i = 0; i < kDocuments; ++i) store->put(store->makeKey(QStringLiteral("_Asset"), QString::number(i)), document);
    store->put(store->makeKey(QStringLiteral("_Asset"), QStringLiteral("big")),
               QStringLiteral(R"({"state":0,"blob":"%1"})").arg(QString(23 << 19, QLatin1Char('b'))));  // 11.5 MiB

    // The service's own start-up work (its first harvest reads the store
    // on the main thread) is over before anything is measured.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 6000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const int samples = 300;
    Latency idle;
    runBeside([&] { idle = measureRoot(path, samples); });
    std::printf("%-58s median %7.2f ms  p95 %7.2f ms  slowest %7.2f ms\n", "root VERSION, service idle:", idle.median,
                idle.p95, idle.slowest);

    struct Scenario {
        const char* what;
        int connections;
        QByteArray request;
    } scenarios[] = {
        {"root while nobody scans 20,000 documents on 4 connections:", 4,
         R"({"_PROTOCOL":"SDS-V1","_COMMAND":"FIND","_COLLECTION":"_Asset","_QUERY":{"state":1}})"},
        {"root while nobody FINDs an 11.5 MiB document on 4 conns:", 4,
         R"({"_PROTOCOL":"SDS-V1","_COMMAND":"FIND","_COLLECTION":"_Asset","_KEY":"big"})"},
        {"root while nobody sends tiny reads back to back on 16 conns:", 16,
         R"({"_PROTOCOL":"SDS-V1","_COMMAND":"VERSION"})"},
    };
    for (const Scenario& s : scenarios) {
        Flood flood;
        flood.start(path, s.connections, s.request);
        Latency busy;
        runBeside([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is under way
            busy = measureRoot(path, samples);
        });
        runBeside([&] { flood.end(); });
        report(s.what, idle, busy, flood.answered);
    }

    // Large requests whose senders never read: what the service holds for
    // nobody against its 128 MiB share, and what stays after they close.
    // (With the address sanitizer, freed memory sits in its quarantine, so
    // the figure after closing is meaningful only in a plain build.)
    const qint64 before = residentMiB();
    qint64 peak = before;
    std::vector<int> fds;
    std::vector<std::thread> writers;
    const QByteArray large =
        QStringLiteral(R"({"_PROTOCOL":"SDS-V1","_COMMAND":"VERSION","_DATA":"%1"})").arg(QString(15 << 20, QLatin1Char('z'))).toUtf8();
    for (int c = 0; c < 64; ++c) {
        const int fd = connectTo(path, true);
        if (fd < 0) continue;
        fds.push_back(fd);
        writers.emplace_back([fd, &large] { writeAll(fd, large); });
    }
    Latency flooded;
    runBeside([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flooded = measureRoot(path, samples);
    });
    QElapsedTimer sampling;
    sampling.start();
    while (sampling.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, residentMiB());
    }
    report("root while nobody sends 64 x 15 MiB and reads nothing:", idle, flooded, 0);
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    runBeside([&] {
        for (std::thread& t : writers) t.join();
    });
    for (int fd : fds) ::close(fd);
    sampling.restart();
    while (sampling.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 after = residentMiB();
    std::printf("%-58s peak growth %lld MiB against a share of 128 MiB (x%.2f), %lld MiB still held after closing\n",
                "memory of nobody's 64 x 15 MiB unread requests:", static_cast<long long>(peak - before),
                static_cast<double>(peak - before) / 128.0, static_cast<long long>(after - before));
    return 0;
}
