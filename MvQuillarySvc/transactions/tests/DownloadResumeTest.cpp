#include "Download.h"

#include "Logging.h"
#include "TestEnv.h"
#include "UpdateServiceServer.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// A download paused after its first part and resumed after the package
// changed on the update-service stand-in (same size, other bytes).
namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done()) loop.exec();
    return done();
}

QByteArray bytesOf(char seed, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed) & 0xff);
    return bytes;
}

class DownloadResumeTest : public ::testing::Test {
protected:
    DownloadResumeTest() : catalogue(TestEnv::root() + "/resume-" + QString::number(++s_count)), server(catalogue) {
        QDir().mkpath(catalogue + "/packages");
        QDir().mkpath(folder());
        server.listen(QHostAddress::LocalHost, 0);
    }
    QString folder() const { return catalogue + "/dl"; }
    QString target() const { return folder() + "/setup.exe"; }
    QString packagePath() const { return catalogue + "/packages/setup.exe"; }
    void behave(const QJsonObject& b) {
        TestEnv::writeFile(packagePath() + ".behaviour", QJsonDocument(b).toJson(QJsonDocument::Compact));
    }
    // The If-Range header of every package request, in order.
    QStringList ifRanges() const {
        QStringList out;
        QFile f(catalogue + "/received.jsonl");
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object().value("headers").toObject().value("if-range").toString();
        return out;
    }
    std::unique_ptr<Download> make() {
        auto d = std::make_unique<Download>("app:user", "{ASSET}",
                                            QString("http://127.0.0.1:%1/packages/setup.exe").arg(server.serverPort()),
                                            target(), folder(), nullptr, true);
        d->setConnectivityCheck([] { return true; });
        return d;
    }
    // Runs the first part (half the file), pauses, lets change alter the
    // package, resumes, and waits for the end.
    void runInTwoParts(Download& d, int half, const std::function<void()>& change) {
        ASSERT_EQ(d.start(), 0);
        ASSERT_TRUE(waitFor([&] {
            const QByteArray p = TestEnv::readFile(target() + ".partial");
            QDataStream in(p.right(8));
            qint64 n = 0;
            in >> n;
            return n == half;
        }));
        d.pause(true);
        ASSERT_TRUE(waitFor([&] { return d.state() == Download::Paused; }));
        QFile::remove(packagePath() + ".behaviour");
        change();
        ASSERT_EQ(d.start(), 0);
        ASSERT_TRUE(waitFor([&] { return d.state() == Download::Completed || d.state() == Download::Failed; }));
    }

    static inline int s_count = 0;
    QString catalogue;
    UpdateServiceServer server;
};

}  // namespace

TEST_F(DownloadResumeTest, AFileChangedBetweenTwoPartsIsFetchedWholeAgain) {
    const int size = 200000;
    const int half = size / 2;
    struct Case {
        const char* name;
        QJsonObject behaviour;
    } cases[] = {
        {"ETag honoured", {{"validator", "etag"}}},
        {"Last-Modified honoured", {{"validator", "last-modified"}}},
        {"ETag ignored in If-Range", {{"validator", "etag"}, {"ignoreIfRange", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(catalogue + "/received.jsonl");
        QFile::remove(target());
        const QByteArray before = bytesOf('a', size);
        const QByteArray after = bytesOf('b', size);
        TestEnv::writeFile(packagePath(), before);
        QFile f(packagePath());
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
        f.close();
        QJsonObject first = c.behaviour;
        first.insert("stallAfter", half);
        behave(first);
        auto d = make();
        runInTwoParts(*d, half, [&] {
            TestEnv::writeFile(packagePath(), after);
            QJsonObject rest = c.behaviour;
            if (!rest.isEmpty()) behave(rest);
        });
        EXPECT_EQ(d->state(), Download::Completed);
        EXPECT_EQ(TestEnv::readFile(target()), after);  // never half of each
        const QStringList asked = ifRanges();
        ASSERT_GE(asked.size(), 2);
        EXPECT_TRUE(asked[0].isEmpty());
        EXPECT_FALSE(asked[1].isEmpty());  // the resume named the part's validator
        EXPECT_FALSE(QFile::exists(target() + ".partial.validator"));
    }
}

TEST_F(DownloadResumeTest, AnUnchangedFileResumesWithItsValidator) {
    const int size = 200000;
    const QByteArray body = bytesOf('c', size);
    TestEnv::writeFile(packagePath(), body);
    behave({{"stallAfter", size / 2}});
    auto d = make();
    d->setExpectedSha256(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
    runInTwoParts(*d, size / 2, [] {});
    EXPECT_EQ(d->state(), Download::Completed);
    EXPECT_EQ(TestEnv::readFile(target()), body);
    const QStringList asked = ifRanges();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].toLatin1(),
              '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(32) + '"');
}

TEST_F(DownloadResumeTest, WithoutValidatorsTheFeedsHashKeepsASplicedFileFromBeingHandedOut) {
    const int size = 200000;
    const QByteArray before = bytesOf('d', size);
    TestEnv::writeFile(packagePath(), before);
    behave({{"validator", "none"}, {"stallAfter", size / 2}});
    auto d = make();
    d->setExpectedSha256(QString::fromLatin1(QCryptographicHash::hash(before, QCryptographicHash::Sha256).toHex()));
    runInTwoParts(*d, size / 2, [&] {
        TestEnv::writeFile(packagePath(), bytesOf('e', size));
        behave({{"validator", "none"}});
    });
    EXPECT_EQ(d->state(), Download::Failed);
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_FALSE(QFile::exists(target() + ".partial"));
}

// A part left by an earlier run of the service was not hashed as it came:
// the whole file is hashed at the end, and a wrong part still fails.
TEST_F(DownloadResumeTest, APartFromAnEarlierRunIsHashedAtTheEnd) {
    const int size = 200000;
    const QByteArray body = bytesOf('h', size);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged first part" : "intact first part");
        QFile::remove(target());
        QFile::remove(target() + ".partial");
        QFile::remove(target() + ".partial.validator");
        TestEnv::writeFile(packagePath(), body);
        behave({{"validator", "none"}, {"stallAfter", size / 2}});
        {
            auto first = make();
            ASSERT_EQ(first->start(), 0);
            ASSERT_TRUE(waitFor([&] {
                const QByteArray p = TestEnv::readFile(target() + ".partial");
                QDataStream in(p.right(8));
                qint64 n = 0;
                in >> n;
                return n == size / 2;
            }));
            first->pause(true);
            ASSERT_TRUE(waitFor([&] { return first->state() == Download::Paused; }));
        }
        if (damaged) {
            QFile partial(target() + ".partial");
            ASSERT_TRUE(partial.open(QIODevice::ReadWrite));
            partial.seek(10);
            partial.write("XX");
        }
        behave({{"validator", "none"}});
        auto second = make();
        second->setExpectedSha256(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
        ASSERT_EQ(second->start(), 0);
        ASSERT_TRUE(waitFor([&] { return second->state() == Download::Completed || second->state() == Download::Failed; }));
        EXPECT_EQ(second->state(), damaged ? Download::Failed : Download::Completed);
        if (!damaged) EXPECT_EQ(TestEnv::readFile(target()), body);
        else EXPECT_FALSE(QFile::exists(target()));
    }
}

TEST_F(DownloadResumeTest, APercentEncodedUrlIsLoggedAsItIs) {
    Logging::instance().init(TestEnv::root() + "/log", TRACE);
    TestEnv::writeFile(packagePath(), bytesOf('f', 1000));
    const QString url = QString("http://127.0.0.1:%1/packages/setup%2Eexe").arg(server.serverPort());
    Download d("app:user", "{ASSET}", url, target(), folder(), nullptr, true);
    d.setConnectivityCheck([] { return true; });
    ASSERT_EQ(d.start(), 0);
    ASSERT_TRUE(waitFor([&] { return d.state() == Download::Completed || d.state() == Download::Failed; }));
    EXPECT_EQ(d.state(), Download::Completed);
    const QByteArray log = TestEnv::readFile(Logging::instance().getLoggingFilePath());
    EXPECT_TRUE(log.contains("downloading URL: " + url.toUtf8() + ", offset: 0")) << log.right(2000).constData();
}

TEST_F(DownloadResumeTest, AFileOfAnotherSizeThanTheFeedSaysIsRefusedOnItsHeaders) {
    const int size = 200000;
    // A fresh transfer (200) and a resumed one (206 with the total) of a
    // file that is now larger, sent slowly: refused before its body comes.
    TestEnv::writeFile(packagePath(), bytesOf('g', size));
    behave({{"validator", "none"}, {"stallAfter", size / 2}});
    auto d = make();
    d->setExpectedSize(size);
    // A whole slow body would take far longer than the waits allow.
    runInTwoParts(*d, size / 2, [&] {
        TestEnv::writeFile(packagePath(), bytesOf('g', size + 5000));
        behave({{"validator", "none"}, {"rate", 2000}});
    });
    EXPECT_EQ(d->state(), Download::Failed);
    EXPECT_FALSE(QFile::exists(target()));

    auto fresh = make();
    fresh->setExpectedSize(size);
    ASSERT_EQ(fresh->start(), 0);
    ASSERT_TRUE(waitFor([&] { return fresh->state() == Download::Failed || fresh->state() == Download::Completed; }));
    EXPECT_EQ(fresh->state(), Download::Failed);
}
