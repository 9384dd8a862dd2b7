// The download stages against the tools people would otherwise use, all from
// the same local HTTP server and the same files:
//   HTTP to a file through the pipeline beside `curl -o`;
//   HTTP through LZMA2 and TAR beside `curl | xz -d --format=raw | tar x`;
//   our LZMA2 decoder beside liblzma on the same raw streams (text, binary,
//   incompressible).
// Wall-clock times (the work runs on stage threads and child processes). At
// the end it prints each pair's ratio (the other tool's time / ours: 1.0 is
// as fast, above is faster) and the pipeline's peak resident memory.
#include "LZMA2StreamWriterImp.h"
#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "TestPipelineHost.h"
#include "XzRaw.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using XzRaw::Bytes;

constexpr uint64_t kDict = 8 << 20;

struct Fixture {
    RangeHttpServer server;
    std::string dir;
    size_t plainSize = 0, packageSize = 0;
    std::map<std::string, Bytes> raw;  // raw LZMA2 chunks of each sample
    std::map<std::string, size_t> rawOut;

    Fixture() {
        dir = SampleTree::tempFolder("fetchbench");
        // Everything machine-wide the downloads make stays below the folder.
        ::setenv("QUILLARY_ROOT", (dir + "/root").c_str(), 1);
        const Bytes plain = XzRaw::random(96 << 20, 1);
        plainSize = plain.size();
        server.serve("/setup.exe", plain);

        const std::string tree = dir + "/tree";
        SampleTree::make(tree, 16 << 20);
        XzRaw::writeFile(tree + "/bin/binary.dat", XzRaw::binary(8 << 20));
        const Bytes tar = SampleTree::pack(tree, "gnu");
        const Bytes chunks = XzRaw::compress(tar, kDict);
        const Bytes package = XzRaw::package(XzRaw::propFor(kDict), chunks);
        packageSize = package.size();
        server.serve("/pkg.tar.lzma2", package);
        server.serve("/pkg.raw", chunks);

        for (const auto& [name, data] : std::map<std::string, Bytes>{{"text", XzRaw::text(32 << 20, 2)},
                                                                     {"binary", XzRaw::binary(24 << 20)},
                                                                     {"incompressible", XzRaw::random(24 << 20, 3)}}) {
            raw[name] = XzRaw::compress(data, kDict);
            rawOut[name] = data.size();
        }
    }
    ~Fixture() { XzRaw::shell("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'"); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::stod(line.substr(n)) / 1024.0;
    return 0;
}
// Peak resident memory above what the process held when resetPeak was
// called (the server's files are in memory too), in MiB.
double g_base = 0;
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    g_base = statusMiB("VmRSS:");
}
double peakMiB() { return statusMiB("VmHWM:") - g_base; }

void clean(const std::string& path) { XzRaw::shell("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'"); }

void BM_HttpToFile_Pipeline(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        const std::string out = f.dir + "/plain";
        state.PauseTiming();
        clean(out);
        XzRaw::shell("mkdir -p '" + out + "'");
        resetPeak();
        state.ResumeTiming();
        TestPipelineHost host({{f.server.url("/setup.exe"), f.plainSize}}, false, out);
        host.build();
        if (host.run() != std::vector<uint32_t>{0, 0}) {
            state.SkipWithError("pipeline failed");
            break;
        }
        peak = std::max(peak, peakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plainSize));
    state.counters["peak_rss_MiB"] = peak;
}

void BM_HttpToFile_Curl(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!XzRaw::shell("curl -s -o '" + f.dir + "/curl.out' '" + f.server.url("/setup.exe") + "'")) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plainSize));
}

void BM_HttpLzmaTar_Pipeline(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        const std::string out = f.dir + "/unpacked";
        state.PauseTiming();
        clean(out);
        resetPeak();
        state.ResumeTiming();
        TestPipelineHost host({{f.server.url("/pkg.tar.lzma2"), f.packageSize}}, true, out);
        host.build();
        if (host.run() != std::vector<uint32_t>{0, 0, 0}) {
            state.SkipWithError("pipeline failed");
            break;
        }
        peak = std::max(peak, peakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.packageSize));
    state.counters["peak_rss_MiB"] = peak;
}

void BM_HttpLzmaTar_CurlXzTar(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::string out = f.dir + "/tools";
        state.PauseTiming();
        clean(out);
        XzRaw::shell("mkdir -p '" + out + "'");
        state.ResumeTiming();
        XzRaw::shell("curl -s '" + f.server.url("/pkg.raw") + "' | xz -d --format=raw --lzma2=dict=" +
                     std::to_string(kDict) + " | tar x -C '" + out + "'");
        if (!XzRaw::shell("test -f '" + out + "/bin/binary.dat'")) {
            state.SkipWithError("tools failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.packageSize));
}

void BM_Decode_Ours(benchmark::State& state, const std::string& sample) {
    Fixture& f = fixture();
    const Bytes pkg = XzRaw::package(XzRaw::propFor(kDict), f.raw[sample]);
    Bytes out(4 << 20);
    for (auto _ : state) {
        LZMA2StreamWriterImp stage;
        size_t total = 0;
        for (size_t at = 0; at < pkg.size(); at += 4 << 20) {
            stage.write(pkg.data() + at, static_cast<uint32_t>(std::min<size_t>(4 << 20, pkg.size() - at)));
            int32_t n;
            while ((n = stage.getReader()->read(out.data(), static_cast<uint32_t>(out.size()))) > 0) total += static_cast<size_t>(n);
        }
        if (total != f.rawOut[sample]) state.SkipWithError("wrong output size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.rawOut[sample]));
}

void BM_Decode_Liblzma(benchmark::State& state, const std::string& sample) {
    Fixture& f = fixture();
    const Bytes& chunks = f.raw[sample];
    Bytes out(4 << 20);
    for (auto _ : state) {
        lzma_options_lzma options{};
        options.dict_size = static_cast<uint32_t>(kDict);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&strm, filters) != LZMA_OK) state.SkipWithError("liblzma init");
        size_t total = 0;
        for (size_t at = 0; at < chunks.size(); at += 4 << 20) {
            strm.next_in = chunks.data() + at;
            strm.avail_in = std::min<size_t>(4 << 20, chunks.size() - at);
            do {
                strm.next_out = out.data();
                strm.avail_out = out.size();
                const lzma_ret r = lzma_code(&strm, LZMA_RUN);
                total += out.size() - strm.avail_out;
                if (r != LZMA_OK && r != LZMA_STREAM_END) state.SkipWithError("liblzma failed");
                if (r == LZMA_STREAM_END) break;
            } while (strm.avail_out == 0);
        }
        lzma_end(&strm);
        if (total != f.rawOut[sample]) state.SkipWithError("wrong output size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.rawOut[sample]));
}

// Keeps each benchmark's time (the median when repeated) so that the pairs
// can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && !medians.count(name))) times[name] = r.GetAdjustedRealTime();
            if (median) medians.insert(name);
            auto peak = r.counters.find("peak_rss_MiB");
            if (peak != r.counters.end() && r.run_type == Run::RT_Iteration) peaks[name] = std::max(peaks[name], static_cast<double>(peak->second));
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (other tool's time / ours; goal 0.9 or more):\n");
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_HttpToFile_Pipeline", "BM_HttpToFile_Curl"},
            {"BM_HttpLzmaTar_Pipeline", "BM_HttpLzmaTar_CurlXzTar"},
            {"BM_Decode_Ours/text", "BM_Decode_Liblzma/text"},
            {"BM_Decode_Ours/binary", "BM_Decode_Liblzma/binary"},
            {"BM_Decode_Ours/incompressible", "BM_Decode_Liblzma/incompressible"},
        };
        for (auto [ours, theirs] : pairs) {
            const auto a = find(ours), b = find(theirs);
            if (a > 0 && b > 0) std::printf("  %-32s vs %-34s %.2f\n", ours, theirs, b / a);
        }
        for (const auto& [name, peak] : peaks)
            std::printf("  %s: peak resident memory %.0f MiB (4 MiB pipeline buffers, %llu MiB dictionary)\n", name.c_str(),
                        peak, static_cast<unsigned long long>(kDict >> 20));
    }

private:
    double find(const std::string& prefix) const {
        for (const auto& [name, t] : times)
            if (name.compare(0, prefix.size(), prefix) == 0) return t;
        return 0;
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
    std::map<std::string, double> peaks;
};

}  // namespace

BENCHMARK(BM_HttpToFile_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpToFile_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpLzmaTar_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpLzmaTar_CurlXzTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Decode_Ours, text, std::string("text"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode_Liblzma, text, std::string("text"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode_Ours, binary, std::string("binary"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode_Liblzma, binary, std::string("binary"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode_Ours, incompressible, std::string("incompressible"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode_Liblzma, incompressible, std::string("incompressible"))->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
