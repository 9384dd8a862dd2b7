// The request log file "download.info": its layout as an independent reader
// sees it, loading what was written and what was written by hand, the state
// and checkpoint writes, refusal of damaged or hostile values, and
// concurrent writers.
#include "DownloadRequestImp.h"
#include "DownloadRequestIterator.h"
#include "DownloadRequestLogImp.h"
#include "EventRecorder.h"
#include "KeyScrambler.h"
#include "MvFetchor.h"

#include "TestEnv.h"
#include "encoding/Utf16Codec.h"
#include "profileini/IniDocument.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Expected paths are built as QString while the log's interface takes and returns wide strings, so
// this converts between the two.
std::wstring w(const QString& text) { return text.toStdWString(); }
// A getter may return a null pointer, from which std::wstring must not be constructed. Mapping it
// to "<null>" turns that case into a readable mismatch in the EXPECT_EQ calls instead of a crash.
std::wstring str(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(L"<null>"); }

class RequestLogTest : public ::testing::Test {
protected:
    // Puts the shared log on a fresh file before each test. An assertion that fails here keeps
    // gtest from running the test body, so the bodies can rely on an open log at m_file.
    void SetUp() override {
        m_folder = TestEnv::root() + QStringLiteral("/webinstall");
        m_file = m_folder + QStringLiteral("/Setup_WIDownload.info");
        // Every test starts from no file: the tests of one process share the
        // folder.
        QDir(m_folder).removeRecursively();
        // The log is one instance for the whole process and keeps the path of its last open, so
        // the open that follows is what detaches a test from the file of the previous one. The old
        // folder has to be gone before that, or open would find the old entries and keep them.
        log = DownloadRequestLog::getInstance();
        ASSERT_TRUE(log->open(w(m_file).c_str()));
    }

    // A request of three blocks whose folders are inside the log's folder.
    DownloadRequestImp* makeRequest(const std::wstring& name = L"pkg") {
        // The caller owns the request and deletes it; the log is handed the pointer but the tests
        // delete it right after use. The name goes into the URL, so distinct names give distinct
        // sections in the file.
        auto* request = new DownloadRequestImp();
        // The "_001_003" suffix makes this block one of three: setUrl derives the other two
        // addresses from it, ending in _002_003 and _003_003. The authparam value is the scrambled
        // key, which later tests search for in the file and in the warnings.
        const std::wstring url = L"https://dl.melverin.com/d/" + name + L"_001_003.tar.lzma2?authparam=" +
                                 KeyScrambler::scramble(m_key) + L"&SESSION_ID=77&x=1";
        request->setUrl(url.c_str(), L"", nullptr);
        request->setName(name.c_str());
        request->setDestDir(w(m_folder + QStringLiteral("/MV_1")).c_str());
        request->setChkptDir(w(m_folder + QStringLiteral("/chk")).c_str());
        request->setCompressedSize(1000);
        request->setUncompressedSize(5000);
        // The two sizes are told apart on purpose: with 300 here and 20 for the current block, add
        // is expected to write a total of 320.
        request->setTotalDownloadedSize(300);
        request->setBlockDownloadedSize(20);
        return request;
    }

    // The file as Python's configparser reads it after decoding UTF-16:
    // {section: [[key, value], ...]} with keys in file order.
    QJsonObject readWithPython() {
        // The reader shares no code with the log, so an error made alike in its writing and
        // reading still shows. Interpolation is off because the addresses contain a literal "%s",
        // optionxform keeps the case of the keys, and strict mode raises an error on a repeated
        // section or key, which makes the script exit with a non-zero code.
        const QString script = QStringLiteral(
            "import configparser, json, sys\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "assert data[:2] == b'\\xff\\xfe'\n"
            "parser = configparser.ConfigParser(interpolation=None, strict=True)\n"
            "parser.optionxform = str\n"
            "parser.read_string(data.decode('utf-16'))\n"
            "print(json.dumps({s: [[k, v] for k, v in parser.items(s)] for s in parser.sections()}))\n");
        const TestEnv::ProcessResult r =
            TestEnv::run(QStringLiteral("python3"), {QStringLiteral("-c"), script, m_file});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        // QJsonObject sorts its members by name, so the order of the keys in the file survives
        // only because each section is an array of pairs. If the script failed, the result is an
        // empty object and the caller's own checks fail as well.
        return QJsonDocument::fromJson(r.out).object();
    }

    // Writes the text as it stands, past the log and its checks. The byte order mark needs the
    // explicit length of 2, and the text takes two bytes for each UTF-16 unit in the machine's own
    // byte order, which has to be little-endian to match the mark. A failed assertion leaves only
    // this helper, not the calling test.
    void writeByHand(const QString& text) {
        QByteArray bytes("\xFF\xFE", 2);
        bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        ASSERT_TRUE(TestEnv::writeFile(m_file, bytes));
    }

    DownloadRequestLog* log = nullptr;
    QString m_folder;
    QString m_file;
    std::string m_key = "the-shared-key";
};

TEST_F(RequestLogTest, OpenCreatesAUtf16FileWithPreferences) {
    const QByteArray bytes = TestEnv::readFile(m_file);
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    const QJsonObject file = readWithPython();
    EXPECT_EQ(file.value(QStringLiteral("Preferences")).toArray().at(0).toArray().at(0).toString(), QStringLiteral("VERSION"));
    EXPECT_EQ(file.value(QStringLiteral("Preferences")).toArray().at(0).toArray().at(1).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(str(log->getFilePath()), w(m_file));

    // Opening again keeps what is there.
    DownloadRequestImp* request = makeRequest();
    // The second open must not start the file afresh: the section added in between is looked up
    // after it.
    ASSERT_TRUE(log->add(request));
    ASSERT_TRUE(log->open(w(m_file).c_str()));
    EXPECT_TRUE(log->contains(request->getUrl()));
    delete request;
}

TEST_F(RequestLogTest, AddWritesEveryKeyInOrderWithoutTheKey) {
    // The section is named by getUrl, the same string the tests pass to load and contains.
    DownloadRequestImp* request = makeRequest();
    ASSERT_TRUE(log->add(request));
    const QJsonObject file = readWithPython();
    const QString section = QString::fromStdWString(request->getUrl());
    ASSERT_TRUE(file.contains(section)) << QJsonDocument(file).toJson().constData();
    QStringList keys;
    QMap<QString, QString> values;
    for (const auto& pair : file.value(section).toArray()) {
        keys << pair.toArray().at(0).toString();
        values[keys.last()] = pair.toArray().at(1).toString();
    }
    // This is the full set for a new request. DATE, EXE_PATH and AUTO_OPEN are absent here and are
    // written by other calls. USE_SWARMLET has to stay last, since the concurrent reader test
    // takes its presence as the sign of a complete section.
    EXPECT_EQ(keys, (QStringList{"VERSION", "ORIGINAL_URL", "URLS", "NAME", "DEST_DIR", "AUTH_TOKEN", "REPORTING_TOKEN",
                                 "BLOCK_ID", "BLOCK_COUNT", "TOKENS", "QUERIES", "COMPRESSED_SIZE", "UNCOMPRESSED_SIZE",
                                 "STATE", "BLOCK_DOWNLOADED_SIZE", "TOTAL_DOWNLOADED_SIZE", "EXTRACTED_SIZE", "CHKPT_ID",
                                 "CHKPT_DIR", "SAVE_INTERVAL", "USE_SWARMLET"}));
    // The lists differ in form: addresses are joined by semicolons with none at the end, while
    // tokens and queries end each item, the last one too, with a comma. The "%s" stands where the
    // token of the same block goes, so the address list itself carries no token.
    EXPECT_EQ(values["URLS"], QStringLiteral("https://dl.melverin.com/d/pkg_001_003.tar.lzma2?authparam=%s;"
                                             "https://dl.melverin.com/d/pkg_002_003.tar.lzma2?authparam=%s;"
                                             "https://dl.melverin.com/d/pkg_003_003.tar.lzma2?authparam=%s"));
    EXPECT_EQ(values["TOKENS"], QString::fromStdWString(str(request->getToken(0)) + L"," + str(request->getToken(1)) + L"," +
                                                        str(request->getToken(2)) + L","));
    // Each block gets its own session value: 77 becomes 77_001_003, 77_002_003 and 77_003_003, and
    // the remaining parameter x=1 is repeated unchanged.
    EXPECT_EQ(values["QUERIES"], QStringLiteral("SESSION_ID=77_001_003&x=1,SESSION_ID=77_002_003&x=1,SESSION_ID=77_003_003&x=1,"));
    EXPECT_EQ(values["STATE"], QStringLiteral("536870912"));
    EXPECT_EQ(values["TOTAL_DOWNLOADED_SIZE"], QStringLiteral("320"));
    // makeRequest sets no interval, so this is the default: 700 * 1024 * 1024 = 734003200 bytes.
    EXPECT_EQ(values["SAVE_INTERVAL"], QStringLiteral("734003200"));
    EXPECT_EQ(values["ORIGINAL_URL"],
              QStringLiteral("https://dl.melverin.com/d/pkg_001_003.tar.lzma2?authparam=***&SESSION_ID=77&x=1"));

    // Neither the key nor its scrambled form is anywhere in the file.
    Utf16Codec::Decoded decoded;
    ASSERT_TRUE(Utf16Codec::readFile(m_file, decoded));
    // The scrambled form is searched without regard to case, so writing it in other letter case
    // would be caught too.
    EXPECT_FALSE(decoded.text.contains(QString::fromStdWString(KeyScrambler::scramble(m_key)), Qt::CaseInsensitive));
    EXPECT_FALSE(decoded.text.contains(QString::fromStdString(m_key)));
    delete request;
}

TEST_F(RequestLogTest, AddOfAKnownSectionWritesNothingAndEmptyRequestsAreNotWritten) {
    DownloadRequestImp* request = makeRequest();
    ASSERT_TRUE(log->add(request));
    // The name changes only in memory. The second add still reports success because the section
    // exists, and the load that follows must find the old name "pkg", which proves that add does
    // not update an entry.
    request->setName(L"changed");
    EXPECT_TRUE(log->add(request));
    DownloadRequestImp loaded;
    ASSERT_TRUE(log->load(request->getUrl(), &loaded));
    EXPECT_EQ(str(loaded.getName()), L"pkg");

    // A request without a URL has no section name to be stored under, so add refuses it.
    DownloadRequestImp empty;
    EXPECT_FALSE(log->add(&empty));
    delete request;
}

TEST_F(RequestLogTest, LoadGivesBackWhatAddWrote) {
    DownloadRequestImp* request = makeRequest();
    // These three differ from what makeRequest leaves in place, so a load that skipped them would
    // be noticed.
    request->setBlockId(1);
    request->setChkptId(4);
    request->setUseSwarmlet(true);
    ASSERT_TRUE(log->add(request));
    DownloadRequestImp loaded;
    ASSERT_TRUE(log->load(request->getUrl(), &loaded));
    EXPECT_EQ(loaded.getUrls(), request->getUrls());
    EXPECT_EQ(loaded.getQueries(), request->getQueries());
    EXPECT_EQ(loaded.getBlockCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(str(loaded.getToken(i)), str(request->getToken(i)));
    EXPECT_EQ(loaded.getBlockId(), 1);
    EXPECT_EQ(loaded.getChkptId(), 4);
    EXPECT_TRUE(loaded.getUseSwarmlet());
    // The total stays 320 after the round trip. A load that added the 20 bytes of the current
    // block once more would give 340.
    EXPECT_EQ(loaded.getTotalDownloadedSize(), 320u);
    EXPECT_EQ(str(loaded.getDestDir()), str(request->getDestDir()));
    // The current URL is put together from the block id, the address list, the tokens and the
    // queries, so this one comparison fails if the loaded parts do not fit each other.
    EXPECT_EQ(str(loaded.getCurrentUrl(false)), str(request->getCurrentUrl(false)));
    delete request;
}

TEST_F(RequestLogTest, AHandWrittenFileLoadsIntoTheSameRequest) {
    const QString dest = m_folder + QStringLiteral("/MV_7");
    // The three arguments are filled in by a single arg call, which replaces only numbered places,
    // so the "%s" in the addresses is left alone. DEST_DIR lies inside DefaultDestDir, as a load
    // requires it to be in a download folder. The accented name checks that text outside ASCII
    // gets through.
    writeByHand(QStringLiteral(
                    "[Preferences]\r\nVERSION=1.2\r\nDefaultDestDir=%1\r\n\r\n"
                    "[http://dl.melverin.com/d/app_001_002.sfx.exe?authparam=%s]\r\n"
                    "VERSION=1.2\r\nORIGINAL_URL=http://dl.melverin.com/d/app_001_002.sfx.exe?authparam=***&SESSION_ID=5\r\n"
                    "URLS=http://dl.melverin.com/d/app_001_002.sfx.exe?authparam=%s;http://dl.melverin.com/d/app_002_002.sfx.exe?authparam=%s\r\n"
                    "NAME=App \u00e9t\u00e9\r\nDEST_DIR=%2\r\nAUTH_TOKEN=authparam=\r\nREPORTING_TOKEN=SESSION_ID=\r\n"
                    "BLOCK_ID=1\r\nBLOCK_COUNT=2\r\n"
                    "TOKENS=1800000000_0123456789abcdef0123456789abcdef,1800000000_fedcba9876543210fedcba9876543210,\r\n"
                    "QUERIES=SESSION_ID=5_001,SESSION_ID=5_002,\r\nCOMPRESSED_SIZE=10\r\nUNCOMPRESSED_SIZE=20\r\n"
                    "STATE=536870915\r\nBLOCK_DOWNLOADED_SIZE=3\r\nTOTAL_DOWNLOADED_SIZE=4\r\nEXTRACTED_SIZE=5\r\n"
                    "CHKPT_ID=6\r\nCHKPT_DIR=%3\r\nSAVE_INTERVAL=1024\r\nUSE_SWARMLET=0\r\n")
                    .arg(m_folder, dest, m_folder + QStringLiteral("/chk")));
    std::set<DownloadRequest*> requests;
    // loadAll creates the requests and hands them to the caller, who gives them back through
    // MvFetchor::destroy at the end of the test.
    ASSERT_TRUE(log->loadAll(requests));
    ASSERT_EQ(requests.size(), 1u);
    DownloadRequest* request = *requests.begin();
    EXPECT_EQ(str(request->getName()), L"App \u00e9t\u00e9");
    EXPECT_EQ(request->getState(), DownloadState::paused);
    EXPECT_EQ(request->getBlockCount(), 2);
    EXPECT_EQ(request->getBlockId(), 1);
    EXPECT_EQ(request->getChkptId(), 6);
    EXPECT_EQ(request->getSaveInterval(), 1024u);
    EXPECT_EQ(str(request->getDestDir()), w(dest));
    EXPECT_TRUE(request->isSfxExe());
    // Block ids count from zero, so BLOCK_ID=1 picks the second of each list: address app_002_002,
    // the token beginning 1800000000_fedc in place of "%s", then "&" and the query
    // SESSION_ID=5_002.
    EXPECT_EQ(str(request->getCurrentUrl(false)),
              L"http://dl.melverin.com/d/app_002_002.sfx.exe?authparam=1800000000_fedcba9876543210fedcba9876543210&SESSION_ID=5_002");
    for (DownloadRequest* r : requests) MvFetchor::destroy(r);
}

TEST_F(RequestLogTest, LoadAllRemovesBrokenSectionsAndIgnoresOtherSchemes) {
    const QString dest = m_folder + QStringLiteral("/MV_1");
    // Three sections, three outcomes: the ftp one is not a request and is left in the file
    // untouched, the http one lacks NAME and counts as broken, and the HTTPS one shows that the
    // scheme is matched without regard to case.
    writeByHand(QStringLiteral("[Preferences]\r\nVERSION=1.2\r\n"
                               "[ftp://h/x.exe]\r\nVERSION=1.2\r\n"
                               "[http://h/noname.exe]\r\nVERSION=1.2\r\nSTATE=0\r\nORIGINAL_URL=http://h/noname.exe\r\n"
                               "URLS=http://h/noname.exe\r\nDEST_DIR=%1\r\n"
                               "[HTTPS://h/good.exe]\r\nVERSION=1.2\r\nSTATE=0\r\nORIGINAL_URL=https://h/good.exe\r\n"
                               "URLS=https://h/good.exe\r\nNAME=good\r\nDEST_DIR=%1\r\n")
                    .arg(dest));
    DownloadRequestImp partial;
    EXPECT_FALSE(log->load(L"http://h/noname.exe", &partial));
    DownloadRequestIterator iterator(log);
    int count = 0;
    while (iterator.hasNext()) {
        DownloadRequest* request = iterator.next();
        EXPECT_EQ(str(request->getName()), L"good");
        MvFetchor::destroy(request);
        ++count;
    }
    EXPECT_EQ(count, 1);
    // Past the end, next returns null instead of repeating the last request.
    EXPECT_EQ(iterator.next(), nullptr);
    const QJsonObject file = readWithPython();
    EXPECT_FALSE(file.contains(QStringLiteral("http://h/noname.exe")));
    EXPECT_TRUE(file.contains(QStringLiteral("ftp://h/x.exe")));
    EXPECT_TRUE(file.contains(QStringLiteral("HTTPS://h/good.exe")));
}

TEST_F(RequestLogTest, SaveStateAndCheckpointWriteTheirKeys) {
    DownloadRequestImp* request = makeRequest();
    ASSERT_TRUE(log->add(request));
    const std::wstring section = request->getUrl();
    // Reads the file anew on each call, so it sees what is on disk and not what the request holds
    // in memory. "<absent>" tells a missing key from an empty one.
    auto value = [&](const char* key) {
        for (const auto& pair : readWithPython().value(QString::fromStdWString(section)).toArray())
            if (pair.toArray().at(0).toString() == QLatin1String(key)) return pair.toArray().at(1).toString();
        return QStringLiteral("<absent>");
    };
    log->saveState(request, DownloadState::play);
    EXPECT_EQ(value("STATE"), QStringLiteral("536870914"));
    // The states init and exiting are never stored: after both calls the file still holds
    // 536870914, the value of play, so a later start finds the last meaningful state.
    log->saveState(request, DownloadState::init);
    log->saveState(request, DownloadState::exiting);
    EXPECT_EQ(value("STATE"), QStringLiteral("536870914"));

    request->setBlockId(2);
    request->setBlockDownloadedSize(11);
    request->setTotalDownloadedSize(900);
    request->setExtractedSize(77);
    log->saveCheckpoint(request, DownloadState::play, 7);
    EXPECT_EQ(value("BLOCK_ID"), QStringLiteral("2"));
    EXPECT_EQ(value("TOTAL_DOWNLOADED_SIZE"), QStringLiteral("900"));
    EXPECT_EQ(value("CHKPT_ID"), QStringLiteral("7"));
    // With the state aborting nothing of the checkpoint is written, so id 8 must not replace 7.
    log->saveCheckpoint(request, DownloadState::aborting, 8);
    EXPECT_EQ(value("CHKPT_ID"), QStringLiteral("7"));

    log->saveState(request, DownloadState::aborting);
    // Aborting discards the progress. The checkpoint above left BLOCK_ID at 2, the total at 900
    // and CHKPT_ID at 7, so the zeros here come from this call.
    for (const char* key : {"BLOCK_ID", "BLOCK_DOWNLOADED_SIZE", "TOTAL_DOWNLOADED_SIZE", "EXTRACTED_SIZE", "CHKPT_ID"})
        EXPECT_EQ(value(key), QStringLiteral("0")) << key;
    request->setDate(L"Dec 26 2026");
    log->saveState(request, DownloadState::completed);
    EXPECT_EQ(value("STATE"), QStringLiteral("0"));
    EXPECT_EQ(value("DATE"), QStringLiteral("Dec 26 2026"));

    request->setExePath(L"setup/run.sh");
    request->setAutoOpen(true);
    log->saveLaunchInfo(request);
    EXPECT_EQ(value("EXE_PATH"), QStringLiteral("setup/run.sh"));
    EXPECT_EQ(value("AUTO_OPEN"), QStringLiteral("1"));
    log->remove(section.c_str());
    EXPECT_FALSE(log->contains(section.c_str()));
    delete request;
}

TEST_F(RequestLogTest, AValueWithALineBreakIsNotWritten) {
    EventRecorder events;
    DownloadRequestImp* request = makeRequest();
    ASSERT_TRUE(log->add(request));
    // Written as it is, this value would end the DEST_DIR line early and add a line "STATE=0",
    // which is the stored value of completed. The checks below want the state still pending, the
    // former folder kept, and exactly one warning that names the key.
    request->setDestDir(L"/x\r\nSTATE=0");
    log->saveDestDir(request);
    DownloadRequestImp loaded;
    ASSERT_TRUE(log->load(request->getUrl(), &loaded));
    EXPECT_EQ(loaded.getState(), DownloadState::pending);
    EXPECT_EQ(str(loaded.getDestDir()), w(m_folder + QStringLiteral("/MV_1")));
    ASSERT_EQ(events.texts(DownloadEventKind::warning).size(), 1u);
    EXPECT_NE(events.texts(DownloadEventKind::warning)[0].find(L"DEST_DIR"), std::wstring::npos);
    delete request;
}

// One key of a good section is replaced by a hostile value; the key is
// refused on its own (a warning names it, never its value), and a refused
// required key fails the load.
struct HostileCase {
    const char* name;
    const char* key;
    QString value;
    // Whether the load as a whole still succeeds: false for a key that a request cannot do
    // without, true for one that falls back to its default.
    bool loads;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of HostileCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileValues : public RequestLogTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileValues, AreRefusedKeyByKey) {
    const HostileCase& c = GetParam();
    DownloadRequestImp* request = makeRequest();
    request->setVersion(L"1.0");  // so EXE_PATH is written too
    request->setExePath(L"setup/run.sh");
    ASSERT_TRUE(log->add(request));
    Utf16Codec::Decoded decoded;
    ASSERT_TRUE(Utf16Codec::readFile(m_file, decoded));
    QStringList lines = decoded.text.split(QStringLiteral("\r\n"));
    // The "=" is part of the match, and the match is at the start of the line, so COMPRESSED_SIZE
    // does not also hit UNCOMPRESSED_SIZE.
    for (QString& line : lines)
        if (line.startsWith(QLatin1String(c.key) + QLatin1Char('='))) line = QLatin1String(c.key) + QLatin1Char('=') + c.value;
    writeByHand(lines.join(QStringLiteral("\r\n")));

    // Recording starts only now, after add, so the warnings counted below come from the load.
    EventRecorder events;
    DownloadRequestImp loaded;
    EXPECT_EQ(log->load(request->getUrl(), &loaded), c.loads);
    // The first warning names the key (a refused BLOCK_COUNT also makes the
    // tokens of three blocks too long for one).
    const std::vector<std::wstring> warnings = events.texts(DownloadEventKind::warning);
    ASSERT_GE(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(QString::fromLatin1(c.key).toStdWString() + L":"), std::wstring::npos) << str(warnings[0].c_str());
    // Very short values such as "/" or "-5" could turn up in a warning by chance, so their absence
    // is not checked.
    if (c.value.size() > 3) {
        EXPECT_EQ(warnings[0].find(c.value.toStdWString()), std::wstring::npos);
    }
    EXPECT_EQ(warnings[0].find(KeyScrambler::scramble(m_key)), std::wstring::npos);
    if (c.loads) {
        // The refused optional key keeps the request's default.
        const std::string key = c.key;
        if (key == "EXE_PATH") {
            EXPECT_EQ(str(loaded.getExePath()), L"");
        } else if (key == "CHKPT_DIR") {
            EXPECT_EQ(str(loaded.getChkptDir()), L"");
        } else if (key == "BLOCK_COUNT") {
            EXPECT_EQ(loaded.getBlockCount(), 1);
        }
    }
    delete request;
}

// The values are built when gtest registers the tests, before any SetUp, so TestEnv::root() must
// work by then and return the same path as later. "webinstall/../../etc" starts with the allowed
// folder but resolves to a sibling of the root, so comparing prefixes of the raw text would let it
// pass. The folder itself is refused too: DEST_DIR has to lie below it. The lambda turns the case
// names into test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    RequestLogTest, HostileValues,
    ::testing::Values(
        HostileCase{"DestDirOutsideTheDownloadFolders", "DEST_DIR", QStringLiteral("/etc"), false},
        HostileCase{"DestDirClimbingOut", "DEST_DIR", TestEnv::root() + QStringLiteral("/webinstall/../../etc"), false},
        HostileCase{"DestDirRelative", "DEST_DIR", QStringLiteral("MV_1"), false},
        HostileCase{"DestDirIsTheFolderItself", "DEST_DIR", TestEnv::root() + QStringLiteral("/webinstall"), false},
        HostileCase{"CheckpointFolderAtTheRoot", "CHKPT_DIR", QStringLiteral("/"), true},
        HostileCase{"ProgramOutside", "EXE_PATH", QStringLiteral("/bin/sh"), true},
        HostileCase{"ProgramClimbingOut", "EXE_PATH", QStringLiteral("../../bin/sh"), true},
        HostileCase{"HugeName", "NAME", QString(5000, QLatin1Char('n')), false},
        HostileCase{"ControlCharacters", "NAME", QStringLiteral("a\u0001b"), false},
        HostileCase{"BrokenSurrogate", "NAME", QString(QChar(0xD800)) + QStringLiteral("xyz"), false},
        HostileCase{"UnknownState", "STATE", QStringLiteral("12345"), false},
        HostileCase{"StateNotANumber", "STATE", QStringLiteral("play"), false},
        HostileCase{"HugeBlockCount", "BLOCK_COUNT", QStringLiteral("99999999"), true},
        HostileCase{"NegativeSize", "COMPRESSED_SIZE", QStringLiteral("-5"), true},
        HostileCase{"TokensNotTokens", "TOKENS", QStringLiteral("x,y,z,"), true},
        HostileCase{"UrlsWithoutAddresses", "URLS", QStringLiteral("file:///etc/passwd"), false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(RequestLogTest, ConcurrentWritersLoseNoEntry) {
    constexpr int kThreads = 6;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread uses its own requests, named p0x0 to p5x14, and shares only the log.
                // Both add and saveState change one section of a file that holds all of them, so
                // two overlapping updates would drop an entry or a state unless the log serialises
                // them.
                DownloadRequestImp* request = makeRequest(L"p" + std::to_wstring(t) + L"x" + std::to_wstring(i));
                EXPECT_TRUE(log->add(request));
                EXPECT_TRUE(log->saveState(request, DownloadState::play));
                delete request;
            }
        });
    }
    // A reader meanwhile only ever sees whole files: every request section
    // it finds ends with the last key add writes.
    std::atomic<bool> writing{true};
    // Reads the file directly and not through the log, so it gets no help from the log's own
    // locking: a half-written file would show up here as a missing Preferences section or a
    // section cut off before its last key.
    std::thread reader([&] {
        while (writing.load()) {
            Utf16Codec::Decoded decoded;
            if (!Utf16Codec::readFile(m_file, decoded)) continue;
            const IniDocument document = IniDocument::parse(decoded.text);
            EXPECT_TRUE(document.hasSection(QStringLiteral("Preferences")));
            for (const QString& section : document.sectionNames()) {
                if (section == QStringLiteral("Preferences")) continue;
                QString value;
                EXPECT_TRUE(document.rawValue(section, QStringLiteral("USE_SWARMLET"), value)) << section.toStdString();
            }
        }
    });
    // The writers are joined first, so the reader runs for as long as they do. It must be joined
    // as well before the test goes on, since it uses the local flag by reference.
    for (std::thread& thread : threads) thread.join();
    writing.store(false);
    reader.join();
    const QJsonObject file = readWithPython();
    // 6 * 15 = 90 requests plus the Preferences section make 91.
    EXPECT_EQ(file.size(), kThreads * kEach + 1);
    std::set<DownloadRequest*> requests;
    log->loadAll(requests);
    EXPECT_EQ(requests.size(), static_cast<size_t>(kThreads * kEach));
    for (DownloadRequest* r : requests) {
        // The number of sections shows that no add was lost, and the state shows that no saveState
        // was undone by another thread writing back an older copy.
        EXPECT_EQ(r->getState(), DownloadState::play);
        MvFetchor::destroy(r);
    }
    // Nothing but the file (and its lock) is left in the folder.
    const QStringList left = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left) EXPECT_TRUE(name.startsWith(QStringLiteral("Setup_WIDownload.info"))) << name.toStdString();
}

TEST_F(RequestLogTest, WritersInSeveralProcessesLoseNoEntry) {
    constexpr int kProcesses = 3;
    constexpr int kEach = 12;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                DownloadRequestImp* request = makeRequest(L"proc" + std::to_wstring(p) + L"n" + std::to_wstring(i));
                // add stands on the left of && so that it still runs for the remaining requests
                // after one has failed.
                ok = log->add(request) && ok;
                delete request;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code is the only way a child reports a failed add, because gtest results
        // recorded in a forked process do not reach the parent. The children leave through _exit
        // so that they do not run the parent's exit handlers or go on with further tests.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 3 * 12 = 36 requests plus Preferences make 37.
    EXPECT_EQ(readWithPython().size(), kProcesses * kEach + 1);
}

// A writer killed in the middle of its work leaves a file that reads whole.
TEST_F(RequestLogTest, AWriterKilledMidWayLeavesAReadableFile) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never leaves this loop by itself and ends only by the signal. The parent polls
        // until it sees 6 sections, that is Preferences and five requests, or gives up after 200
        // rounds of 20 ms. Each poll also checks that the file parses while it is being written.
        for (int i = 0;; ++i) {
            DownloadRequestImp* request = makeRequest(L"k" + std::to_wstring(i));
            log->add(request);
            log->saveState(request, DownloadState::play);
            delete request;
        }
    }
    // Let it write a while, then kill it without warning.
    for (int waited = 0; waited < 200 && readWithPython().size() < 6; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped no writer is left, so the file cannot change between the reads that
    // follow.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const QJsonObject file = readWithPython();  // parses, so it is whole
    EXPECT_GE(file.size(), 6);
    std::set<DownloadRequest*> requests;
    log->loadAll(requests);
    // One section is Preferences; each of the others must load, also one whose add was finished
    // but whose saveState never came. The call has to return even if the child died in the middle
    // of a write.
    EXPECT_EQ(requests.size(), static_cast<size_t>(file.size() - 1));
    for (DownloadRequest* r : requests) MvFetchor::destroy(r);
}

TEST_F(RequestLogTest, NullPathUsesTheLibraryDataFolder) {
    // A null path selects the default file below the home folder of the test environment, and open
    // creates it with its folders. The shared log stays on that file afterwards, until the next
    // SetUp opens another.
    ASSERT_TRUE(log->open(nullptr));
    const QString expected = TestEnv::home() + QStringLiteral("/.local/share/Melverin/Melverin Download Manager/download.info");
    EXPECT_EQ(QString::fromStdWString(log->getFilePath()), QDir::cleanPath(expected));
    EXPECT_TRUE(QString::fromStdWString(log->getFilePath()).endsWith(QStringLiteral("/Melverin/Melverin Download Manager/download.info")));
    EXPECT_TRUE(QFile::exists(QString::fromStdWString(log->getFilePath())));
}

}  // namespace
