/*
 * Runs downloads against a small HTTP server scripted by the test and checks the requests made,
 * the states reached, the signals sent and the files left on disk. A test prepares leftover files,
 * gives the server a handler, builds the download with make(), attaches Signals where it needs
 * them before start(), and turns the event loop with waitFor() until the state settles. Data
 * gathers in the target's name plus ".partial", whose last 8 bytes count the valid bytes before
 * them. That count becomes the Range offset of a resumed request, and on completion the partial
 * file is gone and the target holds the data. The last test feeds header values straight to the
 * Content-Range parser, with no network.
 */
#include "Download.h"

#include "TestEnv.h"
#include "fixtures/TestHttpServer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The bytes depend on their position, so data placed at a wrong offset shows up in a comparison.
// The product alone repeats every 256 bytes; the i / 251 term breaks that: byte 0 is 0, but byte
// 256 is 0 + 1 = 1.
QByteArray package(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned arithmetic matters for the larger sizes: at i = 299999 the product is 2375692081,
    // more than a signed 32-bit int holds.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((quint32(i) * 7919u + quint32(i) / 251u) & 0xffu);
    return bytes;
}

// Builds a partial file as it lies on disk: the data, then the count as 8 big-endian bytes,
// QDataStream's default order. A count of 1000 ends in 03 E8. The count need not match the data,
// which lets tests make files that contradict themselves.
QByteArray withCount(const QByteArray& data, qint64 count)
{
    QByteArray trailer;
    QDataStream(&trailer, QIODevice::WriteOnly) << count;
    return data + trailer;
}

// Reads the trailer that withCount() writes. With fewer than 8 bytes the result is 0 and not the
// initial -1, because QDataStream zeroes the value when a read falls short; a caller polling for a
// certain count simply polls again.
qint64 countOf(const QByteArray& partial)
{
    qint64 count = -1;
    QDataStream in(partial.right(8));
    in >> count;
    return count;
}

// What one download signalled, signal by signal.
struct Signals {
    // Connect before start(), since a refused target is reported before start() returns. The
    // lambdas capture this, so the object must stay where it was built and exist for as long as d
    // may emit.
    explicit Signals(Download* d)
    {
        QObject::connect(d, &Download::started, [this](const QString&) { ++started; });
        QObject::connect(d, &Download::completed, [this](const QString&, const QString& out) { completed << out; });
        QObject::connect(d, &Download::aborted, [this](const QString&) { ++aborted; });
        QObject::connect(d, &Download::error, [this](const QString&, int code, const QString&) { errors << code; });
        QObject::connect(d, &Download::networkError, [this](const QString&, int, const QString&) { ++networkErrors; });
    }
    int started = 0;
    int aborted = 0;
    int networkErrors = 0;
    QStringList completed;
    QList<int> errors;
};

// Lets the event loop run while asking done() every 5 ms, and returns what done() says at the end,
// so a timeout shows as false unless the condition came true at the last moment. done() is called
// repeatedly and must bear that.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    // A condition that already holds skips the loop, so no further events are handled in that
    // case.
    if (!done())
        loop.exec();
    return done();
}

// True for states in which the download does nothing more by itself. Paused is among them, so
// tests that need success must still check for Completed.
bool finished(const Download& d)
{
    const int s = d.state();
    return s == Download::Completed || s == Download::Failed || s == Download::Aborted || s == Download::Paused ||
           s == Download::FileError;
}

// Answers with body, honouring "Range: bytes=N-" with 206 and Content-Range.
QByteArray rangeAnswer(const TestHttpServer::Request& r, const QByteArray& body)
{
    // Header names are looked up in lower case. Only an open-ended range is honoured; a form such
    // as "bytes=0-9" gets the whole body with 200.
    const QByteArray range = r.headers.value("range");
    if (range.startsWith("bytes=") && range.endsWith("-")) {
        // Drops the 6 characters of "bytes=" and the final dash: "bytes=1000-" has 11 characters,
        // so 4 are taken, "1000". With a body of 50000 bytes the answer then says "bytes
        // 1000-49999/50000", the last position being inclusive.
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        return TestHttpServer::response(206, "Partial Content", body.mid(from),
                                        "Content-Range: bytes " + QByteArray::number(from) + "-" +
                                            QByteArray::number(body.size() - 1) + "/" +
                                            QByteArray::number(body.size()) + "\r\n");
    }
    return TestHttpServer::response(200, "OK", body);
}

// Gives each test its own temporary folder, which serves both as the place of the target and as
// the download folder that targets are checked against.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString folder() const { return m_dir.path(); }
    QString target() const { return m_dir.filePath(QStringLiteral("setup.exe")); }
    QString partial() const { return target() + QStringLiteral(".partial"); }
    // The online flag decides how a broken transfer ends: with false the download pauses and keeps
    // its partial file, with true it fails and removes it.
    std::unique_ptr<Download> make(const TestHttpServer& server, const QString& targetPath, bool online = true)
    {
        auto d = std::make_unique<Download>(QStringLiteral("app:user"), QStringLiteral("{ASSET}"),
                                            server.url(QStringLiteral("/pkg/setup.exe")), targetPath, folder(),
                                            nullptr, true);
        d->setConnectivityCheck([online] { return online; });
        return d;
    }

    QTemporaryDir m_dir;
};

// The plain path: one request without a Range header, one started and one completed signal, and no
// partial file left behind.
TEST_F(DownloadTest, FreshDownloadFillsThePartialFileAndMovesIt) {
    const QByteArray body = package(300000);
    TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket*) { return rangeAnswer(r, body); });
    auto d = make(server, target());
    Signals seen(d.get());
    // No event loop runs between start() and the two checks after it, so they see the download
    // before any data can have arrived.
    ASSERT_EQ(d->start(), 0);
    EXPECT_EQ(d->state(), Download::Transferring);
    // A new partial file is the 8-byte count 0 before any data.
    EXPECT_EQ(TestEnv::readFile(partial()), withCount({}, 0));
    ASSERT_TRUE(waitFor([&] { return finished(*d); }));
    EXPECT_EQ(d->state(), Download::Completed);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests()[0].headers.contains("range"));
    EXPECT_EQ(seen.started, 1);
    ASSERT_EQ(seen.completed.size(), 1);
    EXPECT_EQ(seen.completed[0], target());
    EXPECT_EQ(TestEnv::readFile(target()), body);
    EXPECT_FALSE(QFile::exists(partial()));
}

// A connection lost while offline must leave a file from which the same Download object can go on
// when start() is called again.
TEST_F(DownloadTest, CutConnectionKeepsThePartialFileAndResumesByRange) {
    const QByteArray body = package(200000);
    const int cutAt = 70000;
    TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket* socket) {
        if (r.headers.contains("range"))
            return rangeAnswer(r, body);
        // Promises 200000 bytes but sends 70000. disconnectFromHost() closes only after the
        // written data has gone out, and the empty return adds nothing to it.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                      body.left(cutAt));
        socket->disconnectFromHost();
        return QByteArray();
    });
    // The network looks gone when the connection drops: the download pauses.
    auto d = make(server, target(), false);
    ASSERT_EQ(d->start(), 0);
    ASSERT_TRUE(waitFor([&] { return finished(*d); }));
    ASSERT_EQ(d->state(), Download::Paused);
    const QByteArray kept = TestEnv::readFile(partial());
    // How much arrived before the cut may vary, so the count is only bounded here and then used to
    // work out the expected Range header.
    const qint64 count = countOf(kept);
    ASSERT_GT(count, 0);
    ASSERT_LE(count, cutAt);
    // Room for the whole file was taken, the count follows it.
    EXPECT_EQ(kept.size(), body.size() + 8);
    // Only the first count bytes are compared; the rest of the 200008-byte file is reserved room
    // without meaning.
    EXPECT_EQ(kept.left(count), body.left(count));

    d->setConnectivityCheck([] { return true; });
    ASSERT_EQ(d->start(), 0);
    ASSERT_TRUE(waitFor([&] { return finished(*d); }));
    EXPECT_EQ(d->state(), Download::Completed);
    // Qt may send a request once more on a fresh connection when the old one
    // turns out closed; the resumed request asks for the rest.
    ASSERT_GE(server.requests().size(), 2);
    EXPECT_EQ(server.requests().last().headers.value("range"), "bytes=" + QByteArray::number(count) + "-");
    EXPECT_EQ(TestEnv::readFile(target()), body);
}

// The resume offset is 1000 in each case, but the server does not continue from there in a
// provable way. A 200 answer already carries the whole file and is used as it is, hence 1 request;
// the other answers cost a second request without Range.
TEST_F(DownloadTest, RangeNotHonouredStartsOver) {
    const QByteArray body = package(50000);
    const struct {
        const char* name;
        std::function<QByteArray(const TestHttpServer::Request&)> answer;
        int requests;
    } cases[] = {
        {"whole file with 200", [&](const TestHttpServer::Request&) { return TestHttpServer::response(200, "OK", body); }, 1},
        {"206 from another offset",
         [&](const TestHttpServer::Request& r) {
             if (!r.headers.contains("range"))
                 return TestHttpServer::response(200, "OK", body);
             // Asked for byte 1000, the server sends from byte 0. Appending this would give 51000
             // bytes instead of 50000.
             return TestHttpServer::response(206, "Partial Content", body,
                                             "Content-Range: bytes 0-49999/50000\r\n");
         },
         2},
        {"206 without Content-Range",
         [&](const TestHttpServer::Request& r) {
             if (!r.headers.contains("range"))
                 return TestHttpServer::response(200, "OK", body);
             // The data is the right remainder, yet without Content-Range nothing tells where it
             // belongs, so it must not be joined to the kept bytes.
             return TestHttpServer::response(206, "Partial Content", body.mid(1000));
         },
         2},
        {"416",
         [&](const TestHttpServer::Request& r) {
             if (!r.headers.contains("range"))
                 return TestHttpServer::response(200, "OK", body);
             return TestHttpServer::response(416, "Range Not Satisfiable", "", "Content-Range: bytes */50000\r\n");
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A partial file whose 1000 bytes are not the package's.
        ASSERT_TRUE(TestEnv::writeFile(partial(), withCount(QByteArray(1000, 'x'), 1000)));
        TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket*) { return c.answer(r); });
        auto d = make(server, target());
        ASSERT_EQ(d->start(), 0);
        // Waits for the expected number of requests as well as a resting state; the next wait then
        // accepts nothing but Completed.
        ASSERT_TRUE(waitFor([&] { return finished(*d) && server.requests().size() >= c.requests; }));
        ASSERT_TRUE(waitFor([&] { return d->state() == Download::Completed; }));
        EXPECT_EQ(server.requests()[0].headers.value("range"), "bytes=1000-");
        if (c.requests == 2)
            EXPECT_FALSE(server.requests().last().headers.contains("range"));
        // Also proves that the 1000 kept 'x' bytes were dropped, as they differ from the body.
        EXPECT_EQ(TestEnv::readFile(target()), body);
        // Without this, the next case could pass by reading the file this one left.
        QFile::remove(target());
    }
}

// Here the partial file itself is at fault, so it is rejected before anything is sent: the single
// request has no Range header. In the first case the count says 5000 while only 100 data bytes
// precede it.
TEST_F(DownloadTest, PartialFileWithoutAFittingCountStartsOver) {
    const QByteArray body = package(20000);
    const struct {
        const char* name;
        QByteArray partial;
    } cases[] = {
        {"shorter than the count", withCount(QByteArray(100, 'x'), 5000)},
        {"negative count", withCount(QByteArray(100, 'x'), -3)},
        {"shorter than 8 bytes", QByteArray("abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestEnv::writeFile(partial(), c.partial));
        TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket*) { return rangeAnswer(r, body); });
        auto d = make(server, target());
        ASSERT_EQ(d->start(), 0);
        ASSERT_TRUE(waitFor([&] { return finished(*d); }));
        EXPECT_EQ(d->state(), Download::Completed);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_FALSE(server.requests()[0].headers.contains("range"));
        EXPECT_EQ(TestEnv::readFile(target()), body);
        QFile::remove(target());
    }
}

// With the network reported as present, a broken or refused transfer is final: Failed, no partial
// file, and a target from earlier left as it was.
TEST_F(DownloadTest, FailedTransferKeepsTheOldFileAndReportsOnce) {
    const struct {
        const char* name;
        std::function<QByteArray(QTcpSocket*)> answer;
    } cases[] = {
        {"short body",
         [](QTcpSocket* socket) {
             // Half of the promised 1000 bytes, then the end of the connection; the length alone
             // reveals that the body is incomplete.
             socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'y'));
             socket->disconnectFromHost();
             return QByteArray();
         }},
        {"not found", [](QTcpSocket*) { return TestHttpServer::response(404, "Not Found", "no such package"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestEnv::writeFile(target(), "the old package"));
        TestHttpServer server([&](const TestHttpServer::Request&, QTcpSocket* socket) { return c.answer(socket); });
        auto d = make(server, target());
        Signals seen(d.get());
        ASSERT_EQ(d->start(), 0);
        // The failure is reported first, the end of the reply follows.
        ASSERT_TRUE(waitFor([&] { return seen.aborted > 0 || d->state() == Download::Completed; }));
        // Handles events still pending, so that a second report would be counted before the checks
        // for exactly one.
        QCoreApplication::processEvents();
        EXPECT_EQ(d->state(), Download::Failed);
        EXPECT_EQ(seen.networkErrors, 1);
        EXPECT_EQ(seen.aborted, 1);
        EXPECT_TRUE(seen.completed.isEmpty());
        EXPECT_FALSE(QFile::exists(partial()));
        EXPECT_EQ(TestEnv::readFile(target()), "the old package");
    }
}

// What counts is when the file of the final name came to be: one present at start() is replaced,
// one that appears later is kept and the download takes the next free numbered name.
TEST_F(DownloadTest, CompletedDownloadReplacesTheOldFileButNotOneMadeMeanwhile) {
    const QByteArray body = package(10000);
    ASSERT_TRUE(TestEnv::writeFile(target(), "the old package"));
    {
        TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket*) { return rangeAnswer(r, body); });
        auto d = make(server, target());
        ASSERT_EQ(d->start(), 0);
        ASSERT_TRUE(waitFor([&] { return finished(*d); }));
        EXPECT_EQ(d->state(), Download::Completed);
        EXPECT_EQ(TestEnv::readFile(target()), body);
    }
    // The target must be absent when the second download starts, or it would count as the old file
    // and be replaced.
    QFile::remove(target());
    // Files of the final name that appear during the transfer keep their name.
    TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket*) {
        // The handler runs once the request has arrived, thus after start(). With "setup.exe" and
        // "setup (1).exe" both taken, "setup (2).exe" is the first free name.
        TestEnv::writeFile(target(), "made meanwhile");
        TestEnv::writeFile(m_dir.filePath(QStringLiteral("setup (1).exe")), "also made meanwhile");
        return rangeAnswer(r, body);
    });
    auto d = make(server, target());
    Signals seen(d.get());
    ASSERT_EQ(d->start(), 0);
    ASSERT_TRUE(waitFor([&] { return finished(*d); }));
    ASSERT_EQ(seen.completed.size(), 1);
    EXPECT_EQ(seen.completed[0], m_dir.filePath(QStringLiteral("setup (2).exe")));
    EXPECT_EQ(TestEnv::readFile(m_dir.filePath(QStringLiteral("setup (2).exe"))), body);
    EXPECT_EQ(TestEnv::readFile(target()), "made meanwhile");
}

// The targets cover parent steps with either kind of slash, a sibling folder whose path merely
// begins with the same text, a foreign absolute path, the folder itself and a relative name. A
// plain prefix comparison would let several of them through.
TEST_F(DownloadTest, TargetOutsideTheDownloadFolderIsRefused) {
    TestHttpServer server([](const TestHttpServer::Request&, QTcpSocket*) {
        return TestHttpServer::response(200, "OK", "payload");
    });
    const QString outside = QDir(folder()).absoluteFilePath(QStringLiteral("../escaped.exe"));
    const QString targets[] = {
        folder() + QStringLiteral("/../escaped.exe"),
        folder() + QStringLiteral("/sub/../../escaped.exe"),
        folder() + QStringLiteral("\\..\\escaped.exe"),
        folder() + QStringLiteral("-sibling/escaped.exe"),
        QStringLiteral("/tmp/escaped.exe"),
        folder(),
        folder() + QStringLiteral("/"),
        QStringLiteral("escaped.exe"),
    };
    for (const QString& t : targets) {
        SCOPED_TRACE(t.toStdString());
        auto d = make(server, t);
        Signals seen(d.get());
        // The refusal is immediate: return value, state and error signal are all checked without
        // running the event loop.
        EXPECT_EQ(d->start(), Download::ErrorLocalFile);
        EXPECT_EQ(d->state(), Download::FileError);
        ASSERT_EQ(seen.errors.size(), 1);
        EXPECT_EQ(seen.errors[0], Download::ErrorLocalFile);
    }
    // Gives a request sent by mistake the chance to reach the server before the list is checked
    // for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral(".partial")));
    // Below the folder, also in a sub-folder, is fine.
    EXPECT_TRUE(Download::isInsideFolder(folder(), folder() + QStringLiteral("/sub/setup.exe")));
    // A trailing slash on the folder and a backslash as separator must not change the verdict.
    EXPECT_TRUE(Download::isInsideFolder(folder() + QStringLiteral("/"), folder() + QStringLiteral("\\setup.exe")));
}

// Both calls act on a transfer that is still running, which the server ensures by sending 40000 of
// 100000 bytes and then keeping silent.
TEST_F(DownloadTest, PauseKeepsThePartialFileAndAbortRemovesIt) {
    const QByteArray body = package(100000);
    TestHttpServer server([&](const TestHttpServer::Request& r, QTcpSocket* socket) {
        if (r.headers.contains("range"))
            return rangeAnswer(r, body);
        // Half the file, then the connection stays open without more data.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                      body.left(40000));
        return QByteArray();
    });
    auto d = make(server, target());
    Signals seen(d.get());
    ASSERT_EQ(d->start(), 0);
    // Waits on the count because the file's size says nothing about progress, room for the whole
    // file being taken early. Once it reads 40000, all that the server sent is stored, which makes
    // the later Range header predictable.
    ASSERT_TRUE(waitFor([&] { return countOf(TestEnv::readFile(partial())) == 40000; }));
    d->pause();
    ASSERT_TRUE(waitFor([&] { return d->state() == Download::Paused; }));
    EXPECT_EQ(countOf(TestEnv::readFile(partial())), 40000);
    // A pause is not an abort and must not be signalled as one.
    EXPECT_EQ(seen.aborted, 0);
    ASSERT_EQ(d->start(), 0);
    ASSERT_TRUE(waitFor([&] { return finished(*d); }));
    EXPECT_EQ(d->state(), Download::Completed);
    EXPECT_EQ(server.requests().last().headers.value("range"), "bytes=40000-");
    EXPECT_EQ(TestEnv::readFile(target()), body);

    // An abort of a running transfer removes the partial file.
    QFile::remove(target());
    // No partial file is left from the first download, so this one sends no Range header and gets
    // the stalled half again. A leftover would be resumed and completed instead of being there to
    // abort.
    auto second = make(server, target());
    Signals secondSeen(second.get());
    ASSERT_EQ(second->start(), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(TestEnv::readFile(partial())) == 40000; }));
    second->abort();
    ASSERT_TRUE(waitFor([&] { return second->state() == Download::Aborted; }));
    EXPECT_EQ(secondSeen.aborted, 1);
    EXPECT_FALSE(QFile::exists(partial()));
    EXPECT_FALSE(QFile::exists(target()));
}

}  // namespace

namespace {

// Positions count from 0 and the last one is inclusive, so "5-10/10" is out of bounds while
// "0-0/1" is a whole one-byte file. An unknown total, "*", is given as -1. Refused are reversed
// ranges, the form without a range, signs, other units and numbers too large for qint64.
TEST(DownloadHeaderTest, ContentRangeForms) {
    const struct {
        QByteArray header;
        bool ok;
        qint64 first, total;
    } cases[] = {
        {"bytes 1000-1999/2000", true, 1000, 2000},
        {" bytes 0-0/1 ", true, 0, 1},
        {"bytes 5-9/*", true, 5, -1},
        {"bytes 9-5/10", false, 0, 0},
        {"bytes 5-10/10", false, 0, 0},
        {"bytes */10", false, 0, 0},
        {"bytes -5-9/10", false, 0, 0},
        {"items 0-1/2", false, 0, 0},
        {"bytes 99999999999999999999-1/2", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // The value -7 appears in no expected result, so an output that the parser leaves unset on
        // success is noticed. After a refusal the outputs are not checked.
        qint64 first = -7, total = -7;
        EXPECT_EQ(Download::parseContentRange(c.header, first, total), c.ok) << c.header.constData();
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.header.constData();
            EXPECT_EQ(total, c.total) << c.header.constData();
        }
    }
}

}  // namespace
