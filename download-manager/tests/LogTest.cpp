// The text log: its file, the line each kind of event gives, masking of
// secrets, and whole lines under concurrent writers.
#include "KeyScrambler.h"
#include "LogImp.h"
#include "MvFetchor.h"
#include "TestDownload.h"

#include "TestEnv.h"
#include "encoding/Utf16Codec.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString logText(Log* log) {
    const QByteArray bytes = TestEnv::readFile(QString::fromStdWString(static_cast<LogImp*>(log)->filePath()));
    EXPECT_FALSE(bytes.startsWith("\xFF\xFE"));  // no byte-order mark
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// The lines after the opening one, without their time stamps.
QStringList factLines(Log* log) {
    QStringList lines = logText(log).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList out;
    const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2}:\\d\\d:\\d\\d:\\d\\d\\t"));
    for (const QString& line : lines) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        QString text = line;
        text.remove(stamp);
        if (text != QStringLiteral("=== Logging started ===")) out << text;
    }
    return out;
}

QString hexOf(const void* p) { return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(p), 8, 16, QLatin1Char('0')); }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = TestEnv::root() + QStringLiteral("/logs/fetchor.log");
        log = MvFetchor::createLog(path.toStdWString().c_str());
        ASSERT_NE(log, nullptr);
        download.request.setUrl(L"https://dl.melverin.com/f.exe?v=1&SESSION_ID=secret-session", nullptr, nullptr);
        download.request.setName(L"Pkg");
    }
    void TearDown() override { MvFetchor::destroy(log); }

    QString sourceTail() const { return QStringLiteral(" for Pkg (https://dl.melverin.com/f.exe?v=1&SESSION_ID=***)"); }
    void publish(int32_t kind, uintptr_t value, Download* source) {
        EventPublisher::getInstance()->publish(DownloadEvent{source, kind, value});
    }

    QString path;
    Log* log = nullptr;
    TestDownload download;
};

TEST_F(LogTest, CreatedWithoutPathInTheTemporaryFolder) {
    Log* temporary = MvFetchor::createLog(nullptr);
    ASSERT_NE(temporary, nullptr);
    const QFileInfo file(QString::fromStdWString(static_cast<LogImp*>(temporary)->filePath()));
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("MV_")));
    EXPECT_EQ(file.absolutePath(), QDir::cleanPath(QDir::tempPath()));
    EXPECT_TRUE(logText(temporary).contains(QStringLiteral("=== Logging started ===\r\n")));
    MvFetchor::destroy(temporary);
}

struct LineCase {
    const char* name;
    int32_t kind;
    uint32_t value;
    DownloadState state;
    uint32_t status;
    const char* expected;  // %1 stands for " for <name> (<url>)"
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LogLines : public LogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLines, EventGivesItsLine) {
    const LineCase& c = GetParam();
    download.state = c.state;
    download.status = c.status;
    publish(c.kind, c.value, &download);
    const QStringList lines = factLines(log);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], hexOf(&download) + QStringLiteral("\t") + QString::fromLatin1(c.expected).arg(sourceTail()));
    EXPECT_EQ(lines[1], hexOf(&download) + QStringLiteral("\t    _Status: 0x%1").arg(c.status, 8, 16, QLatin1Char('0')));
}

INSTANTIATE_TEST_SUITE_P(
    LogTest, LogLines,
    ::testing::Values(
        LineCase{"InformationIdentifier", 3, 1001, DownloadState::play, 0, "INFO:\t download started%1"},
        LineCase{"PausedWithNetworkError", 1, 0x20000003, DownloadState::paused, 0x25000004,
                 "ERROR:\t download error (network error)%1"},
        LineCase{"PausedWhileConnectingIsAState", 1, 0x20000003, DownloadState::paused, 0x25000008,
                 "State:\t download paused%1"},
        LineCase{"AbortedAfterOpenFailure", 1, 0x20000007, DownloadState::aborted, 0x25000001,
                 "ERROR:\t download aborted (open failure)%1"},
        LineCase{"StateOfTheDownloadNotOfTheEvent", 1, 0x20000002, DownloadState::completed, 0,
                 "State:\t download completed%1"},
        LineCase{"NetworkErrorWhilePending", 2, 1008, DownloadState::pending, 0, "ERROR:\t download error (network error)%1"},
        LineCase{"NetworkErrorWhilePlaying", 2, 1008, DownloadState::play, 0, "Status:\t network error%1"},
        LineCase{"OutOfDiskSpace", 2, 1013, DownloadState::play, 0x25000005, "ERROR:\t download error (out of disk space)%1"},
        LineCase{"Connected", 2, 1006, DownloadState::play, 0, "Status:\t network connected%1"},
        LineCase{"Warning", 5, 1017, DownloadState::play, 0, "WARNING:\t restore failed%1"},
        LineCase{"PeerClientError", 6, 7, DownloadState::play, 0, "ERROR:\t %1"},
        LineCase{"OtherKind", 9, 1002, DownloadState::play, 0, "DEBUG:\t decompress started%1"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(LogTest, TextEventsArePrintedMaskedAndWithoutSourceHaveNoStatusLine) {
    const std::wstring text = L"Downloading https://h/x?authparam=1800000000_00112233445566778899aabbccddeeff&SESSION_ID=42 now";
    EventPublisher::getInstance()->publish(DownloadEvent::withText(nullptr, DownloadEventKind::information, text.c_str()));
    const QStringList lines = factLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("0x00000000\tINFO:\t Downloading https://h/x?authparam=***&SESSION_ID=*** now"));
}

TEST_F(LogTest, NeitherTheKeyNorTokensReachTheLog) {
    const std::wstring scrambled = KeyScrambler::scramble("shared-key-of-the-server");
    const std::wstring url = L"https://dl.melverin.com/p_001_002.tar.lzma2?authparam=" + scrambled + L"&SESSION_ID=s1";
    download.request.setUrl(url.c_str(), nullptr, nullptr);
    const std::wstring token = download.request.getToken(0);
    ASSERT_FALSE(token.empty());
    publish(2, 1006, &download);
    publish(0, 0, &download);
    const std::wstring original = std::wstring(L"Started ") + download.request.getOriginalUrl();
    EventPublisher::getInstance()->publish(DownloadEvent::withText(&download, DownloadEventKind::information, original.c_str()));
    const QString text = logText(log);
    EXPECT_FALSE(text.contains(QString::fromStdWString(scrambled), Qt::CaseInsensitive));
    EXPECT_FALSE(text.contains(QString::fromStdWString(token.substr(token.find(L'_') + 1))));
    EXPECT_FALSE(text.contains(QStringLiteral("SESSION_ID=s1")));
    EXPECT_TRUE(text.contains(QStringLiteral("authparam=***&SESSION_ID=***")));
}

TEST_F(LogTest, ProgressAndCompletionCarryTheirFigures) {
    download.request.setBlockId(0);
    download.request.setBlockDownloadedSize(5);
    download.request.setTotalDownloadedSize(6000);
    download.request.setExtractedSize(7);
    download.request.setState(DownloadState::play);
    publish(0, 0, &download);
    const QString src = hexOf(&download);
    QStringList lines = factLines(log);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], src + QStringLiteral("\tDEBUG:\t ") + sourceTail());
    EXPECT_EQ(lines[1], src + QStringLiteral("\tDEBUG:\tBlock ID:\t0"));
    EXPECT_EQ(lines[2], src + QStringLiteral("\tDEBUG:\tBlock Downloaded Bytes:\t5"));
    EXPECT_EQ(lines[3], src + QStringLiteral("\tDEBUG:\tTotal Downloaded Bytes:\t6000"));
    EXPECT_EQ(lines[4], src + QStringLiteral("\tDEBUG:\tExtracted Bytes:\t7"));
    EXPECT_EQ(lines[5], src + QStringLiteral("\tDEBUG:\tLast Status:\t0"));
    EXPECT_EQ(lines[6], src + QStringLiteral("\tDEBUG:\tLast State:\t536870914"));

    download.stats().start();
    download.ticks += 3000;
    publish(3, 1009, &download);
    lines = factLines(log);
    ASSERT_EQ(lines.size(), 8 + 5);
    EXPECT_EQ(lines[8], src + QStringLiteral("\tINFO:\t download completed") + sourceTail());
    EXPECT_EQ(lines[9], src + QStringLiteral("\tINFO:\tDownload elapsed time:\t3 seconds"));
    EXPECT_EQ(lines[10], src + QStringLiteral("\tINFO:\tTotal downloaded data:\t6005 bytes"));
    EXPECT_EQ(lines[11], src + QStringLiteral("\tINFO:\tDownload speed:\t16013 bits/s"));
}

TEST_F(LogTest, LinesOfConcurrentWritersStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::wstring text = L"writer " + std::to_wstring(t) + L" " + std::wstring(300, L'a' + t);
            for (int i = 0; i < 50; ++i)
                EventPublisher::getInstance()->publish(DownloadEvent::withText(nullptr, DownloadEventKind::warning, text.c_str()));
        });
    }
    for (std::thread& t : threads) t.join();
    const QStringList lines = factLines(log);
    ASSERT_EQ(lines.size(), 200);
    const QRegularExpression whole(QStringLiteral("^0x0+\\tWARNING:\\t writer (\\d) ([a-d]{300})$"));
    for (const QString& line : lines) EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

// The log names packages and hosts: only its owner may read it.
TEST_F(LogTest, AnotherAccountCannotReadTheLog) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to try the log as the account nobody";
    for (QString dir = QFileInfo(path).absolutePath(); dir != "/" && dir != "/tmp"; dir = QFileInfo(dir).absolutePath())
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QByteArray file = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::open(file.constData(), O_RDONLY);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LogTest, DestroyedLogIsNoLongerCalled) {
    MvFetchor::destroy(log);
    log = nullptr;
    const QByteArray before = TestEnv::readFile(path);
    publish(3, 1001, nullptr);  // must not reach the freed log
    EXPECT_EQ(TestEnv::readFile(path), before);
}

}  // namespace
