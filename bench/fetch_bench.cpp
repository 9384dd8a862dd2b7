// The download program against the tools a user would run instead, as whole
// processes, from one local HTTP server on 127.0.0.1:
//   fetchor-get of the package's tar (one file of about 190 MiB) to a file
//   beside `curl -o` of the same file;
//   fetchor-get of the .tar.lzma2 package (fetched, decoded and unpacked as
//   it streams) beside `curl | xz -d | tar x` of the same LZMA2 data;
// and, one process against one process, our LZMA2 decoder beside liblzma on
// the same data in memory.
//
// The package is a GNU tar of real files of this machine (RealTree: about
// 180 MiB in some 14,000 files of programs, libraries, documents, icons and
// data), compressed by xz with an 8 MiB dictionary. The two sides of a pair
// run alternately (which goes first changes every round), FETCH_BENCH_RUNS
// rounds (default 7); each side's figure is the median of its wall times,
// and the ratio (ours / the other's; 1.0 is as fast, below is faster) is the
// median of the rounds' ratios. The goal is a ratio of at most 1.0. CPU
// times (user + system of the process and its children) are printed too.
// Before each run the file system is made to write out what earlier runs
// left, so that neither side pays for the other's data.
//
// Making the package takes xz about a minute and a half. FETCH_BENCH_CACHE
// names a folder that keeps the tree and the package for later runs; they
// are made again when the files picked from this machine changed. Build
// Release (or RelWithDebInfo) without sanitizers to measure.
#include "BenchStats.h"

#include "LZMA2StreamWriterImp.h"
#include "RangeHttpServer.h"
#include "RealTree.h"
#include "SampleTree.h"
#include "XzRaw.h"

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using XzRaw::Bytes;

constexpr uint64_t kDict = 8 << 20;
constexpr uint32_t kPiece = 0x400000;  // the pipeline's channel size
const char* const kDictOption = "--lzma2=dict=8MiB";

const std::vector<RealTree::Source> kSources = {
    {"/usr/lib/x86_64-linux-gnu", 100ull << 20}, {"/usr/share/doc", 25ull << 20},
    {"/usr/share/icons", 20ull << 20},           {"/usr/share/vim", 20ull << 20},
    {"/usr/share/cmake-3.25", 18ull << 20},      {"/usr/share/locale", 10ull << 20},
};
constexpr uint64_t kMaxFileBytes = 8 << 20;

struct Timing {
    double wall = -1;  // seconds; negative when the run failed
    double cpu = 0;    // user + system, children included
};

double seconds(const struct timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs argv as a whole process (spawned, so that the size of this process
// costs the child nothing), standard output and error to files.
Timing run(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Timing t;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return t;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return t;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) t.wall = wall;
    t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return t;
}

void removeTree(const std::string& path) { XzRaw::shell("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'"); }

// Writes out what the file system holding path has not written yet, so that
// a run does not pay for the data of the run before it: fetchor-get forces
// its state file to disk, which on a journaling file system waits for data
// written before it, and the tools force nothing.
void settle(const std::string& path) { BenchStats::settle(path.c_str()); }

using BenchStats::median;

std::string loadAverage() { return BenchStats::loadAverages(); }

// One pair: ours and the other side, each a function that prepares
// (untimed) and then returns its timing.
struct Pair {
    std::string name, ours, theirs;
    std::function<Timing(int round)> runOurs, runTheirs;
    std::vector<double> oursWall, theirsWall, oursCpu, theirsCpu, ratios;
    bool failed = false;
};

void runPairs(std::vector<Pair>& pairs, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (Pair& p : pairs) {
            if (p.failed) continue;
            Timing a, b;
            if (round % 2 == 0) {
                a = p.runOurs(round);
                b = p.runTheirs(round);
            } else {
                b = p.runTheirs(round);
                a = p.runOurs(round);
            }
            if (a.wall < 0 || b.wall < 0) {
                std::fprintf(stderr, "%s: round %d failed (%s)\n", p.name.c_str(), round, a.wall < 0 ? "ours" : "theirs");
                p.failed = true;
                continue;
            }
            std::printf("  round %d %-26s ours %7.3f s (cpu %6.3f)  %s %7.3f s (cpu %6.3f)  ratio %.3f\n", round,
                        p.name.c_str(), a.wall, a.cpu, p.theirs.c_str(), b.wall, b.cpu, a.wall / b.wall);
            std::fflush(stdout);
            p.oursWall.push_back(a.wall);
            p.theirsWall.push_back(b.wall);
            p.oursCpu.push_back(a.cpu);
            p.theirsCpu.push_back(b.cpu);
            p.ratios.push_back(a.wall / b.wall);
        }
    }
}

void report(const std::vector<Pair>& pairs, const char* title) {
    std::printf("\n%s (median of each; ratio = ours / theirs, goal at most 1.0)\n", title);
    for (const Pair& p : pairs) {
        if (p.failed || p.ratios.empty()) {
            std::printf("  %-26s FAILED\n", p.name.c_str());
            continue;
        }
        const double ratio = median(p.ratios);
        std::printf("  %-26s %s %.3f s | %s %.3f s | ratio %.3f (min %.3f, max %.3f) goal <= 1.0: %s | cpu ratio %.2f\n",
                    p.name.c_str(), p.ours.c_str(), median(p.oursWall), p.theirs.c_str(), median(p.theirsWall), ratio,
                    *std::min_element(p.ratios.begin(), p.ratios.end()), *std::max_element(p.ratios.begin(), p.ratios.end()),
                    ratio <= 1.0 ? "met" : "NOT met", median(p.oursCpu) / median(p.theirsCpu));
    }
}

// The tree and its package, made afresh or taken from the cache folder when
// it was made from the same files.
struct Package {
    std::string tree;
    Bytes chunks;  // raw LZMA2 chunks
    uint64_t tarBytes = 0;
};

bool makePackage(const std::string& folder, Package& out) {
    const std::string list = RealTree::listing(kSources, kMaxFileBytes);
    const std::string listFile = folder + "/list.txt", rawFile = folder + "/package.lzma2raw";
    const std::string sizeFile = folder + "/tar.size", tarFile = folder + "/package.tar";
    out.tree = folder + "/tree";
    const Bytes kept = XzRaw::readFile(listFile);
    if (std::string(kept.begin(), kept.end()) == list) {
        out.chunks = XzRaw::readFile(rawFile);
        const Bytes size = XzRaw::readFile(sizeFile);
        out.tarBytes = std::strtoull(std::string(size.begin(), size.end()).c_str(), nullptr, 10);
        struct stat st;
        if (!out.chunks.empty() && out.tarBytes > 0 && ::stat(tarFile.c_str(), &st) == 0 &&
            uint64_t(st.st_size) == out.tarBytes) {
            std::printf("package taken from %s\n", folder.c_str());
            return true;
        }
    }
    removeTree(out.tree);
    ::unlink(listFile.c_str());
    RealTree::Summary s;
    if (!RealTree::make(out.tree, kSources, kMaxFileBytes, &s)) return false;
    std::printf("tree: %llu files in %llu folders, %.1f MiB\n", static_cast<unsigned long long>(s.files),
                static_cast<unsigned long long>(s.folders), double(s.bytes) / (1 << 20));
    std::fflush(stdout);
    const Bytes tar = SampleTree::pack(out.tree, "gnu");
    out.tarBytes = tar.size();
    out.chunks = XzRaw::compress(tar, kDict);
    if (tar.empty() || out.chunks.empty()) return false;
    XzRaw::writeFile(rawFile, out.chunks);
    XzRaw::writeFile(tarFile, tar);
    const std::string size = std::to_string(out.tarBytes);
    XzRaw::writeFile(sizeFile, Bytes(size.begin(), size.end()));
    XzRaw::writeFile(listFile, Bytes(list.begin(), list.end()));
    return true;
}

// Decodes the package (property byte first) with our stage in pieces of the
// channel size, as the pipeline feeds it; the bytes decoded.
uint64_t decodeOurs(const Bytes& package, Bytes& out) {
    LZMA2StreamWriterImp stage;
    uint64_t total = 0;
    for (size_t at = 0; at < package.size(); at += kPiece) {
        stage.write(package.data() + at, static_cast<uint32_t>(std::min<size_t>(kPiece, package.size() - at)));
        int32_t n;
        while ((n = stage.getReader()->read(out.data(), static_cast<uint32_t>(out.size()))) > 0) total += uint64_t(n);
        if (n < 0 || stage.getStatus() != 0) return 0;
    }
    return total;
}

uint64_t decodeLiblzma(const Bytes& chunks, Bytes& out) {
    lzma_options_lzma options{};
    options.dict_size = static_cast<uint32_t>(kDict);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return 0;
    uint64_t total = 0;
    lzma_ret r = LZMA_OK;
    for (size_t at = 0; at < chunks.size() && r == LZMA_OK; at += kPiece) {
        strm.next_in = chunks.data() + at;
        strm.avail_in = std::min<size_t>(kPiece, chunks.size() - at);
        do {
            strm.next_out = out.data();
            strm.avail_out = out.size();
            r = lzma_code(&strm, LZMA_RUN);
            total += out.size() - strm.avail_out;
        } while (r == LZMA_OK && (strm.avail_in > 0 || strm.avail_out == 0));
    }
    lzma_end(&strm);
    return r == LZMA_OK || r == LZMA_STREAM_END ? total : 0;
}

double threadCpu() {
    struct timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

Timing timed(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadCpu();
    const bool ok = work();
    Timing t;
    t.cpu = threadCpu() - cpu;
    if (ok) t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

}  // namespace

int main() {
    const char* runsText = std::getenv("FETCH_BENCH_RUNS");
    const int rounds = std::max(1, runsText ? std::atoi(runsText) : 7);
    const std::string dir = SampleTree::tempFolder("fetchbench");
    if (dir.empty()) return 1;
    // Everything machine-wide or per user that fetchor-get makes stays below the folder.
    ::setenv("QUILLARY_ROOT", (dir + "/root").c_str(), 1);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::mkdir((dir + "/home").c_str(), 0700);
    const char* cacheText = std::getenv("FETCH_BENCH_CACHE");
    const std::string cache = cacheText && *cacheText ? cacheText : dir + "/cache";
    ::mkdir(cache.c_str(), 0700);
    std::printf("load average at start: %s\n", loadAverage().c_str());

    Package pkg;
    if (!makePackage(cache, pkg)) {
        std::fprintf(stderr, "cannot make the package\n");
        removeTree(dir);
        return 1;
    }
    const Bytes package = XzRaw::package(XzRaw::propFor(kDict), pkg.chunks);
    std::printf("package: %zu bytes of LZMA2 (dictionary %llu MiB) for %llu bytes of tar\n", pkg.chunks.size(),
                static_cast<unsigned long long>(kDict >> 20), static_cast<unsigned long long>(pkg.tarBytes));

    RangeHttpServer server;
    server.serve("/pkg.tar.lzma2", package);
    server.serve("/pkg.raw", pkg.chunks);
    // The tar itself under a name the download program saves as a file.
    const Bytes tar = XzRaw::readFile(cache + "/package.tar");
    server.serve("/pkg.bin", tar);
    // The download program takes a local server by the name localhost (other
    // hosts must be the maker's); both sides use the same address.
    const std::string base = "http://localhost:" + std::to_string(server.port());
    auto url = [&](const char* path) { return base + path; };
    const std::string log = dir + "/stderr.log";
    const std::string fetchorGet = FETCHOR_GET;

    std::vector<Pair> processes(2);
    Pair& plain = processes[0];
    plain.name = "HTTP to a file";
    plain.ours = "fetchor-get";
    plain.theirs = "curl -o";
    plain.runOurs = [&](int round) {
        const std::string state = dir + "/ours-plain";
        removeTree(state);
        settle(dir);
        const Timing t = run({fetchorGet, "--state", state, url("/pkg.bin")}, log);
        if (t.wall >= 0 && round == 0 && XzRaw::readFile(state + "/files/pkg.bin") != tar) return Timing{};
        return t;
    };
    plain.runTheirs = [&](int round) {
        const std::string file = dir + "/curl.bin";
        ::unlink(file.c_str());
        settle(dir);
        const Timing t = run({"curl", "-s", "-f", "-o", file, url("/pkg.bin")}, log);
        if (t.wall >= 0 && round == 0 && XzRaw::readFile(file) != tar) return Timing{};
        return t;
    };
    Pair& unpack = processes[1];
    unpack.name = "HTTP, LZMA2, TAR unpack";
    unpack.ours = "fetchor-get";
    unpack.theirs = "curl|xz -d|tar x";
    unpack.runOurs = [&](int round) {
        const std::string state = dir + "/ours-unpack";
        removeTree(state);
        settle(dir);
        const Timing t = run({fetchorGet, "--state", state, url("/pkg.tar.lzma2")}, log);
        // The first round's result is compared with the tree in full.
        if (t.wall >= 0 && round == 0 && !SampleTree::same(pkg.tree, state + "/files")) return Timing{};
        return t;
    };
    unpack.runTheirs = [&](int round) {
        const std::string out = dir + "/tools-unpack";
        removeTree(out);
        ::mkdir(out.c_str(), 0700);
        settle(dir);
        // A user's tar: it does not give the files the archive's owners.
        const Timing t = run({"/bin/sh", "-c",
                              "curl -s -f '" + url("/pkg.raw") + "' | xz -d --format=raw " + kDictOption +
                                  " | tar x --no-same-owner -C '" + out + "'"},
                             log);
        if (t.wall >= 0 && round == 0 && !SampleTree::same(pkg.tree, out)) return Timing{};
        return t;
    };

    std::printf("\nWhole processes, %d rounds:\n", rounds);
    runPairs(processes, rounds);

    Bytes out(kPiece);
    std::vector<Pair> decoders(1);
    Pair& decode = decoders[0];
    decode.name = "LZMA2 decode in memory";
    decode.ours = "our decoder";
    decode.theirs = "liblzma";
    decode.runOurs = [&](int) { return timed([&] { return decodeOurs(package, out) == pkg.tarBytes; }); };
    decode.runTheirs = [&](int) { return timed([&] { return decodeLiblzma(pkg.chunks, out) == pkg.tarBytes; }); };
    std::printf("\nOne process against one process, %d rounds:\n", rounds);
    runPairs(decoders, rounds);

    report(processes, "Whole processes");
    report(decoders, "In one process");
    std::printf("\nload average at the end: %s\n", loadAverage().c_str());
    const bool failed = processes[0].failed || processes[1].failed || decode.failed;
    if (failed) {
        const Bytes text = XzRaw::readFile(log);
        std::fprintf(stderr, "standard error of the runs:\n%.*s\n", static_cast<int>(std::min<size_t>(text.size(), 4000)),
                     reinterpret_cast<const char*>(text.data()));
    }
    removeTree(dir + "/ours-plain");
    removeTree(dir + "/ours-unpack");
    removeTree(dir + "/tools-unpack");
    removeTree(dir);
    return failed ? 1 : 0;
}
