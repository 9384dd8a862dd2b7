// Peak resident memory of fetchor-get on a package whose LZMA2 stream has an
// 8 MiB dictionary, beside `xz -d` on the same raw stream. The package (a
// GNU tar of a sample tree, compressed by xz) is served from a local HTTP
// server; fetchor-get downloads and unpacks it into a fresh folder. Prints
// both peaks, fetchor-get's peak when it has nothing to download (its
// libraries and start-up alone), the peak of the curl program fetching an
// empty local file (what loading and starting the system's HTTP library
// costs any program), the least the pipeline can need (that, the dictionary
// and the channel buffers that are full while the decoder is the slow stage:
// both input buffers and one output buffer), the goal (the dictionary plus
// 24 MiB) and the ratio of our peak to xz's.
//
//   fetchor_memory [tree MiB]   (default 48)
#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "XzRaw.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kDict = 8 << 20;
// The channel size every stage uses, which the checkpoints record.
constexpr uint64_t kChannel = 0x400000;

// Runs argv with stdin and stdout redirected, under GNU time: a child forked
// from this (large) process would count this process's pages in its peak,
// one forked from time does not. The child's peak resident memory in KiB,
// or -1 when it failed.
long peakKiB(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
             const std::string& report) {
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", report};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const XzRaw::Bytes text = XzRaw::readFile(report);
    return text.empty() ? -1 : std::strtol(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t treeMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 48;
    const std::string dir = SampleTree::tempFolder("fetchormem");
    if (dir.empty()) return 1;
    // Everything machine-wide the download program makes stays below the folder.
    ::setenv("QUILLARY_ROOT", (dir + "/root").c_str(), 1);
    const std::string src = dir + "/src";
    if (!SampleTree::make(src, treeMiB << 20)) return 1;
    const XzRaw::Bytes chunks = XzRaw::compress(SampleTree::pack(src), kDict);
    if (chunks.empty()) return 1;
    const std::string raw = dir + "/package.lzma2raw";
    XzRaw::writeFile(raw, chunks);

    RangeHttpServer server;
    server.serve("/bench.tar.lzma2", XzRaw::package(XzRaw::propFor(kDict), chunks));
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/bench.tar.lzma2";
    const std::string state = dir + "/state";
    const long ours = peakKiB({FETCHOR_GET, "--state", state, url}, std::string(), dir + "/fetchor.out", dir + "/ours.rss");
    // The same program with nothing to download: what loading its libraries
    // and starting costs before any buffer or dictionary exists.
    const long idle = peakKiB({FETCHOR_GET, "--state", dir + "/idle"}, std::string(), dir + "/idle.out", dir + "/idle.rss");
    const long theirs = peakKiB({"/usr/bin/xz", "--format=raw", "--lzma2=dict=8MiB", "-d", "-c"}, raw, "/dev/null",
                                dir + "/xz.rss");
    const long curlIdle = peakKiB({"/usr/bin/curl", "-s", "-o", "/dev/null", "file:///dev/null"}, std::string(),
                                  dir + "/curl.out", dir + "/curl.rss");
    const bool same = SampleTree::same(src, state + "/files");
    std::printf("package: %zu bytes compressed, dictionary %llu MiB\n", chunks.size(),
                static_cast<unsigned long long>(kDict >> 20));
    std::printf("fetchor-get peak resident memory: %.1f MiB%s\n", ours / 1024.0, same ? "" : " (result differs!)");
    std::printf("fetchor-get with nothing to do:   %.1f MiB\n", idle / 1024.0);
    std::printf("xz -d peak resident memory:       %.1f MiB\n", theirs / 1024.0);
    std::printf("curl fetching an empty file:      %.1f MiB\n", curlIdle / 1024.0);
    if (curlIdle > 0)
        std::printf("least possible (curl + dictionary + 3 full channel buffers): %.1f MiB\n",
                    curlIdle / 1024.0 + double(kDict >> 20) + 3.0 * double(kChannel >> 20));
    std::printf("goal (dictionary + 24 MiB):       %.1f MiB -> %s\n", (kDict >> 20) + 24.0,
                ours > 0 && ours / 1024.0 <= (kDict >> 20) + 24.0 ? "met" : "NOT met");
    if (ours > 0 && theirs > 0) std::printf("ratio fetchor-get / xz:           %.2f\n", double(ours) / double(theirs));
    XzRaw::shell("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'");
    return ours > 0 && theirs > 0 && same ? 0 : 1;
}
