// Single-document operations and queries of the document store through
// SdsManager (CREATE, FIND by key, FIND by query, UPDATE of 1 KB documents)
// beside raw LevelDB Put/Get of the same bytes in a database of its own, over
// stores of 100,000 documents; a query is also timed over collections of
// 1,000, 10,000 and 100,000 documents to show how it grows.
#include "LevelDBController.h"
#include "Logging.h"
#include "SdsHandler.h"
#include "SdsManager.h"

#include <benchmark/benchmark.h>

#include <leveldb/db.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

namespace {

const int kDocuments = 100000;
const QString kCollection = QStringLiteral("_Asset");

QString recordKey(int i) { return QStringLiteral("7&{%1}").arg(i, 8, 10, QLatin1Char('0')); }

// An asset-like document of about 1 KB; one in a hundred has state 14.
QString documentOf(int i) {
    QString text = QStringLiteral(R"({"id":"%1","type":7,"state":%2,"visible":"1","unitType":"update",)"
                                  R"("prodLineCode":"PL%3","prodVersion":"2020","zels":["L%3&2020&X&B1","L%3&2020&Y&B2"],)"
                                  R"("files":[{"url":"https://updates.example/%1/package.msp","size":%4}],"longDesc":")")
                       .arg(recordKey(i))
                       .arg(i % 100 == 0 ? 14 : 0)
                       .arg(i % 50)
                       .arg(1000 + i);
    text += QString(1024 - 48 - text.size(), QLatin1Char('d'));
    text += QStringLiteral(R"(","lastUpdatedDate":"2026-01-01T00:00:00Z"})");
    return text;
}

// A store of n documents through SdsManager, and a raw database with the
// same keys and values.
struct Stores {
    QTemporaryDir folder;
    std::unique_ptr<LevelDBController> db;
    std::unique_ptr<SdsHandler> handler;
    std::unique_ptr<SdsManager> manager;
    std::unique_ptr<leveldb::DB> raw;
    int size = 0;

    explicit Stores(int n) : size(n) {
        db = std::make_unique<LevelDBController>(folder.path() + QStringLiteral("/sds"));
        handler = std::make_unique<SdsHandler>(db.get());
        handler->initialize();
        manager = std::make_unique<SdsManager>(handler.get());
        leveldb::Options options;
        options.create_if_missing = true;
        options.compression = leveldb::kNoCompression;
        leveldb::DB* opened = nullptr;
        leveldb::DB::Open(options, (folder.path() + QStringLiteral("/raw")).toStdString(), &opened);
        raw.reset(opened);
        for (int i = 0; i < n; ++i) {
            const QString document = documentOf(i);
            if (!manager->create(kCollection, recordKey(i), document)) std::abort();
            raw->Put(leveldb::WriteOptions(), handler->makeKey(kCollection, recordKey(i)).toStdString(),
                     document.toStdString());
        }
    }
};

Stores& stores(int n) {
    static std::map<int, std::unique_ptr<Stores>> made;
    auto& slot = made[n];
    if (!slot) slot = std::make_unique<Stores>(n);
    return *slot;
}

// New keys beyond the loaded ones, so that every CREATE and Put adds a record.
int nextNewKey() {
    static int next = kDocuments;
    return next++;
}

void BM_RawPut(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    for (auto _ : state) {
        const int i = nextNewKey();
        const std::string key = s.handler->makeKey(kCollection, recordKey(i)).toStdString();
        const std::string value = documentOf(i).toStdString();
        benchmark::DoNotOptimize(s.raw->Put(leveldb::WriteOptions(), key, value).ok());
    }
}

void BM_SdsCreate(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    for (auto _ : state) {
        const int i = nextNewKey();
        if (!s.manager->create(kCollection, recordKey(i), documentOf(i))) state.SkipWithError("CREATE failed");
    }
}

void BM_RawGet(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    std::mt19937 random(1);
    std::string value;
    for (auto _ : state) {
        const std::string key = s.handler->makeKey(kCollection, recordKey(random() % kDocuments)).toStdString();
        benchmark::DoNotOptimize(s.raw->Get(leveldb::ReadOptions(), key, &value).ok());
    }
}

void BM_SdsFindByKey(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    std::mt19937 random(1);
    for (auto _ : state) {
        QList<SdsRecord> records;
        if (!s.manager->query(kCollection, recordKey(random() % kDocuments), {}, {}, records) || records.isEmpty())
            state.SkipWithError("FIND failed");
    }
}

// A read-modify-write of the raw bytes: what an UPDATE must do at the least.
void BM_RawGetPut(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    std::mt19937 random(2);
    std::string value;
    for (auto _ : state) {
        const std::string key = s.handler->makeKey(kCollection, recordKey(random() % kDocuments)).toStdString();
        s.raw->Get(leveldb::ReadOptions(), key, &value);
        benchmark::DoNotOptimize(s.raw->Put(leveldb::WriteOptions(), key, value).ok());
    }
}

void BM_SdsUpdate(benchmark::State& state) {
    Stores& s = stores(kDocuments);
    std::mt19937 random(2);
    for (auto _ : state) {
        const SdsDocumentUpdate update{kCollection, recordKey(random() % kDocuments),
                                       {{QStringLiteral("visible"), QStringLiteral("$set"), QStringLiteral("0")}}};
        if (!s.manager->update({update})) state.SkipWithError("UPDATE failed");
    }
}

// One full pass over the raw database: what any scan must do at the least.
void BM_RawScan(benchmark::State& state) {
    Stores& s = stores(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<leveldb::Iterator> it(s.raw->NewIterator(leveldb::ReadOptions()));
        size_t bytes = 0;
        for (it->SeekToFirst(); it->Valid(); it->Next()) bytes += it->value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetComplexityN(state.range(0));
}

void BM_SdsFindByQuery(benchmark::State& state) {
    Stores& s = stores(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QList<SdsRecord> records;
        if (!s.manager->query(kCollection, QString(), {{QStringLiteral("state"), QStringLiteral("14")}}, {}, records))
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(records.size());
    }
    state.SetComplexityN(state.range(0));
}

// Scans run first, over stores that hold exactly their documents; the
// CREATE and Put runs then add records to the 100,000-document stores.
BENCHMARK(BM_RawScan)->Arg(1000)->Arg(10000)->Arg(kDocuments)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SdsFindByQuery)->Arg(1000)->Arg(10000)->Arg(kDocuments)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RawGet);
BENCHMARK(BM_SdsFindByKey);
BENCHMARK(BM_RawGetPut);
BENCHMARK(BM_SdsUpdate);
BENCHMARK(BM_RawPut);
BENCHMARK(BM_SdsCreate);

// Keeps each benchmark's real time per iteration, in nanoseconds, for the
// ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerIteration;
    std::map<std::string, double> cpuNsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            nsPerIteration[run.run_name.str()] = run.real_accumulated_time * 1e9 / double(run.iterations);
            cpuNsPerIteration[run.run_name.str()] = run.cpu_accumulated_time * 1e9 / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatios(const RecordingReporter& reporter) {
    auto time = [&](const std::string& name) {
        const auto it = reporter.nsPerIteration.find(name);
        return it == reporter.nsPerIteration.end() ? 0.0 : it->second;
    };
    auto cpu = [&](const std::string& name) {
        const auto it = reporter.cpuNsPerIteration.find(name);
        return it == reporter.cpuNsPerIteration.end() ? 0.0 : it->second;
    };
    std::printf("\nSdsManager relative to raw LevelDB over %d documents of 1 KB (goal: single documents <= 3x)\n",
                kDocuments);
    const struct {
        const char* sds;
        const char* raw;
    } pairs[] = {{"BM_SdsCreate", "BM_RawPut"}, {"BM_SdsFindByKey", "BM_RawGet"}, {"BM_SdsUpdate", "BM_RawGetPut"},
                 {"BM_SdsUpdate", "BM_RawPut"}};
    for (const auto& pair : pairs)
        if (time(pair.raw) > 0)
            std::printf("  %-16s / %-13s %6.2fx real time, %6.2fx CPU time\n", pair.sds, pair.raw,
                        time(pair.sds) / time(pair.raw), cpu(pair.sds) / cpu(pair.raw));
    std::printf("Query over the collection (goal: grows no faster than linearly)\n");
    for (int n : {1000, 10000, kDocuments}) {
        const double query = time("BM_SdsFindByQuery/" + std::to_string(n));
        const double scan = time("BM_RawScan/" + std::to_string(n));
        if (scan > 0)
            std::printf("  %6d documents: %8.2f ms, %6.2f us a document, %6.2fx a raw scan\n", n, query / 1e6,
                        query / 1e3 / n, query / scan);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root(QStringLiteral("/tmp/qysds-XXXXXX"));
    for (const char* name : {"QUILLARY_ROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, (root.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    Logging::instance().init(root.path() + QStringLiteral("/log"), INFO);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
