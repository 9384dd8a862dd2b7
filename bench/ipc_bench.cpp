// Round trip of one request and its reply through MvQuillaryIPC (plain and
// packed, 200-byte and 20 KB payloads) beside a raw QLocalSocket JSON
// ping-pong that does the least a JSON exchange over a local socket can do:
// serialise, write, read until the object is complete, parse, answer.
//
// Topologies: the raw server answers on its own thread. The library's server
// runs on its own thread and hands each request to a handler on another
// thread, as the service does (its main thread); the "_SameThread" variants
// put the handler on the server's thread to show the cost of that hand-off.
// Clients live on the benchmark's thread, so a send reads its own socket.
#include "IPCCipher.h"
#include "IPCMessageCodec.h"
#include "IPCMessageHandler.h"
#include "Logging.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryIPCServer.h"
#include "MvQuillaryUtil.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

QVariantMap requestOf(int payloadBytes) {
    return {{QStringLiteral("_REQUEST"), QStringLiteral("PING")},
            {QStringLiteral("_APPID"), QStringLiteral("BENCH")},
            {QStringLiteral("_USERID"), QStringLiteral("u")},
            {QStringLiteral("_DATA"), QString(payloadBytes, QLatin1Char('x'))}};
}

QVariantMap replyTo(const QVariantMap& request) {
    return {{QStringLiteral("Status"), QStringLiteral("SUCCESS")},
            {QStringLiteral("_DATA"), request.value(QStringLiteral("_DATA"))}};
}

// --- raw baseline -----------------------------------------------------------

// Reads one whole JSON object from the buffer when its bytes have arrived.
bool takeObject(QByteArray& buffer, QVariantMap& out) {
    if (!buffer.endsWith('}')) return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(buffer, &error);
    if (error.error != QJsonParseError::NoError) return false;
    out = doc.toVariant().toMap();
    buffer.clear();
    return true;
}

class RawEchoServer : public QObject {
public:
    explicit RawEchoServer(const QString& path) : m_path(path) {}
    void start() {
        QLocalServer::removeServer(m_path);
        m_server = new QLocalServer(this);
        m_server->listen(m_path);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            QLocalSocket* socket = m_server->nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                m_buffer += socket->readAll();
                QVariantMap request;
                if (!takeObject(m_buffer, request)) return;
                socket->write(QJsonDocument::fromVariant(replyTo(request)).toJson(QJsonDocument::Compact));
                socket->flush();
            });
        });
    }

private:
    QString m_path;
    QLocalServer* m_server = nullptr;
    QByteArray m_buffer;
};

void BM_RawLocalSocket(benchmark::State& state) {
    const QString path = qEnvironmentVariable("QUILLARY_ROOT") + QStringLiteral("/raw.sock");
    QThread thread;
    auto* server = new RawEchoServer(path);
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, server, &RawEchoServer::start);
    thread.start();
    QLocalSocket socket;
    for (QDeadlineTimer deadline(5000); !socket.waitForConnected(100) && !deadline.hasExpired();)
        socket.connectToServer(path);
    const QVariantMap request = requestOf(static_cast<int>(state.range(0)));
    QByteArray buffer;
    for (auto _ : state) {
        socket.write(QJsonDocument::fromVariant(request).toJson(QJsonDocument::Compact));
        socket.flush();
        QVariantMap reply;
        while (!takeObject(buffer, reply)) {
            socket.waitForReadyRead(5000);
            buffer += socket.readAll();
        }
        benchmark::DoNotOptimize(reply);
    }
    socket.abort();
    server->deleteLater();
    thread.quit();
    thread.wait();
}

// --- the library ------------------------------------------------------------

class EchoHandler : public IPCMessageHandler {
public:
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override { result = replyTo(message); }
};

void runLibrary(benchmark::State& state, bool encrypt, bool handlerOnServerThread) {
    static int serverNumber = 0;
    const QString name = QStringLiteral("BenchServer%1").arg(++serverNumber);
    QThread serverThread;
    QThread handlerThread;
    auto* handler = new EchoHandler;
    auto* server = new MvQuillaryIPCServer(name, QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("7.0.7.232"), handler,
                                           encrypt, false);
    handler->moveToThread(handlerOnServerThread ? &serverThread : &handlerThread);
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::started, server, &MvQuillaryIPCServer::start);
    handlerThread.start();
    serverThread.start();
    while (!server->isListening()) QThread::msleep(1);

    MvQuillaryIPCClient client(name, QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("7.0.7.232"), nullptr, false,
                               encrypt, false);
    client.connectToServer();
    const QVariantMap request = requestOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QVariantMap message = request;
        QVariantMap reply;
        if (!client.send(QStringLiteral("BENCH:u"), message, reply)) state.SkipWithError("send failed");
        benchmark::DoNotOptimize(reply);
    }
    client.disconnectFromServer();
    QMetaObject::invokeMethod(server, [server] { server->close(); }, Qt::BlockingQueuedConnection);
    server->deleteLater();
    handler->deleteLater();
    serverThread.quit();
    serverThread.wait();
    handlerThread.quit();
    handlerThread.wait();
}

void BM_IpcPlain(benchmark::State& state) { runLibrary(state, false, false); }
void BM_IpcPacked(benchmark::State& state) { runLibrary(state, true, false); }
void BM_IpcPlain_SameThread(benchmark::State& state) { runLibrary(state, false, true); }
void BM_IpcPacked_SameThread(benchmark::State& state) { runLibrary(state, true, true); }

// --- where the time of a round trip goes ------------------------------------
// Each round trip converts two maps to JSON and parses two; a packed one also
// packs and unpacks two texts.

void BM_Json_MvQuillaryUtil(benchmark::State& state) {
    const QVariantMap request = requestOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QString text;
        QVariantMap parsed;
        MvQuillaryUtil::QVariantToJson(request, text);
        MvQuillaryUtil::JsonToQVariantMap(text, parsed);
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_Json_QJsonDocument(benchmark::State& state) {
    const QVariantMap request = requestOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QByteArray text = QJsonDocument::fromVariant(request).toJson(QJsonDocument::Compact);
        QVariantMap parsed = QJsonDocument::fromJson(text).toVariant().toMap();
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_PackUnpack(benchmark::State& state) {
    QString text;
    MvQuillaryUtil::QVariantToJson(requestOf(static_cast<int>(state.range(0))), text);
    for (auto _ : state) {
        QByteArray wire;
        QString plain;
        IPCMessageCodec::toWire(text, true, wire);
        IPCMessageCodec::fromWire(wire, plain);
        benchmark::DoNotOptimize(plain);
    }
}

// Enciphering alone, of the padded UTF-16 form of a request, as packing does.
// CBC enciphering is serial, so a packed round trip, which enciphers twice,
// can never take less than twice this.
void BM_Encipher(benchmark::State& state) {
    QString text;
    MvQuillaryUtil::QVariantToJson(requestOf(static_cast<int>(state.range(0))), text);
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    bytes.append((IPCCipher::kBlockSize - bytes.size() % IPCCipher::kBlockSize) % IPCCipher::kBlockSize, '0');
    for (auto _ : state) {
        QByteArray cipher;
        IPCCipher::run(true, bytes, cipher);
        benchmark::DoNotOptimize(cipher);
    }
}

// Deciphering alone, of the same bytes: unlike enciphering, its blocks are
// independent, so several run side by side.
void BM_Decipher(benchmark::State& state) {
    QString text;
    MvQuillaryUtil::QVariantToJson(requestOf(static_cast<int>(state.range(0))), text);
    QByteArray bytes(reinterpret_cast<const char*>(text.constData()), text.size() * 2);
    bytes.append((IPCCipher::kBlockSize - bytes.size() % IPCCipher::kBlockSize) % IPCCipher::kBlockSize, '0');
    QByteArray cipher;
    IPCCipher::run(true, bytes, cipher);
    for (auto _ : state) {
        QByteArray plain;
        IPCCipher::run(false, cipher, plain);
        benchmark::DoNotOptimize(plain);
    }
}

BENCHMARK(BM_Json_MvQuillaryUtil)->Arg(200)->Arg(20000);
BENCHMARK(BM_Json_QJsonDocument)->Arg(200)->Arg(20000);
BENCHMARK(BM_PackUnpack)->Arg(200)->Arg(20000);
BENCHMARK(BM_Encipher)->Arg(200)->Arg(20000);
BENCHMARK(BM_Decipher)->Arg(200)->Arg(20000);
BENCHMARK(BM_RawLocalSocket)->Arg(200)->Arg(20000)->UseRealTime();
BENCHMARK(BM_IpcPlain)->Arg(200)->Arg(20000)->UseRealTime();
BENCHMARK(BM_IpcPacked)->Arg(200)->Arg(20000)->UseRealTime();
BENCHMARK(BM_IpcPlain_SameThread)->Arg(200)->Arg(20000)->UseRealTime();
BENCHMARK(BM_IpcPacked_SameThread)->Arg(200)->Arg(20000)->UseRealTime();

// Keeps each benchmark's time per iteration (the median when repeated) for
// the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_medians.count(run.run_name.str())))
                nsPerIteration[run.run_name.str()] = run.GetAdjustedRealTime();
            if (median) m_medians.insert(run.run_name.str());
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> m_medians;
};

void printRatios(const RecordingReporter& reporter) {
    std::printf("\nRound trip relative to the raw QLocalSocket JSON ping-pong (goal: plain <= 1.5, packed <= 2.0)\n");
    for (const char* size : {"200", "20000"}) {
        const auto raw = reporter.nsPerIteration.find(std::string("BM_RawLocalSocket/") + size + "/real_time");
        if (raw == reporter.nsPerIteration.end()) continue;
        for (const char* variant : {"BM_IpcPlain", "BM_IpcPacked", "BM_IpcPlain_SameThread", "BM_IpcPacked_SameThread"}) {
            const auto it = reporter.nsPerIteration.find(std::string(variant) + "/" + size + "/real_time");
            if (it != reporter.nsPerIteration.end())
                std::printf("  %-26s %6s bytes: %.2fx\n", variant, size, it->second / raw->second);
        }
        // A packed round trip is a plain one plus packing and unpacking twice;
        // enciphering, being serial, cannot be hidden or split.
        const auto plain = reporter.nsPerIteration.find(std::string("BM_IpcPlain/") + size + "/real_time");
        const auto encipher = reporter.nsPerIteration.find(std::string("BM_Encipher/") + size);
        if (plain != reporter.nsPerIteration.end() && encipher != reporter.nsPerIteration.end()) {
            const double floor = plain->second + 2 * encipher->second;
            std::printf("  %-26s %6s bytes: %.2fx (least a packed round trip can cost)\n", "plain + enciphering twice",
                        size, floor / raw->second);
            const auto packed = reporter.nsPerIteration.find(std::string("BM_IpcPacked/") + size + "/real_time");
            if (packed != reporter.nsPerIteration.end())
                std::printf("  %-26s %6s bytes: %.2fx of that least cost\n", "BM_IpcPacked", size, packed->second / floor);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Sockets and the log go to a private temporary root, never to /run.
    QTemporaryDir root(QStringLiteral("/tmp/qyb-XXXXXX"));
    setenv("QUILLARY_ROOT", root.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    Logging::instance().init(root.path() + QStringLiteral("/log"), INFO);  // the default level of the suite
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
