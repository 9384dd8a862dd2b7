#include "SessionRoad.h"

#include "Logging.h"
#include "PrivateLogind.h"
#include "SuiteConfig.h"
#include "msi/MsiProductStore.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using SessionRoad::Message;

class SetupLocalCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_media = TestEnv::root() + QStringLiteral("/copy-media");
        SessionRoad::prepareMachine(TestEnv::root() + QStringLiteral("/copy-services.json"), R"({"wuauserv": {"state": 4}})",
                                    QStringLiteral(QUILLARY_DEV_CERT_DIR) + QStringLiteral("/ca.cert.pem"));
    }
    void TearDown() override { SessionRoad::removeProducts(); }
    // The local copies and removal programs setups left in the temporary
    // folders, by name.
    static std::set<std::string> leftBehind()
    {
        std::set<std::string> out;
        for (const QString& folder : {KnownFolders::tempFolder(), KnownFolders::userTempFolder()})
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                if (name.startsWith(QLatin1String("_AI")) || name.startsWith(QLatin1String("PnDeltree")))
                    out.insert((folder + QLatin1Char('/') + name).toStdString());
        return out;
    }
    static std::string describe(const std::set<std::string>& names)
    {
        std::string out;
        for (const auto& n : names) out += n + "\n";
        return out;
    }
    QString m_media;
};

// Every session removes its local copy when it ends: an install, one whose
// media brings a signed removal program (which would remove it only after
// the process ends), and one whose start fails after the copy was made.
TEST_F(SetupLocalCopyTest, NothingOfTheLocalCopyStaysBehind)
{
    struct Row {
        const char* name;
        QString sequence;
        bool removalProgram;
        ulong result;
    };
    const Row rows[] = {
        {"an install", QStringLiteral("APP"), false, 0},
        {"an install with a signed removal program", QStringLiteral("APP"), true, 0},
        {"a start that fails after the copy", QStringLiteral("NOSUCH"), false, 1603},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni({}, row.sequence), &error)) << error.toStdString();
        if (row.removalProgram) {
            const QString standin = TestEnv::binDir() + QStringLiteral("/pndeltree_standin");
            ASSERT_TRUE(QFile::copy(standin, m_media + QStringLiteral("/Setup/PnDeltree.exe")));
            ASSERT_TRUE(QFile::copy(standin + QStringLiteral(".p7s"), m_media + QStringLiteral("/Setup/PnDeltree.exe.p7s")));
        }
        const std::set<std::string> before = leftBehind();
        bool hadCopy = false;
        SessionRoad::Driver d;
        d.beforeRun = [&](MvQuillarySetup*) { hadCopy = leftBehind().size() > before.size(); };
        ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini")));
        EXPECT_EQ(d.result, row.result) << SessionRoad::describe(d.handler.messages()).toStdString();
        if (row.result == 0) EXPECT_TRUE(hadCopy) << "the session works on a local copy";
        const std::set<std::string> after = leftBehind();
        EXPECT_EQ(after, before) << describe(after);
        SessionRoad::removeProducts();
    }
}

// "/R <product>" without "/P": the product removed is the one the package on
// the media names.
TEST_F(SetupLocalCopyTest, ARemovalWithoutAProductCodeRemovesThePackagesProduct)
{
    QString error;
    ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni(), &error)) << error.toStdString();
    const QString appCode = QString::fromLatin1(SessionRoad::productCodes()[2]);
    {
        SessionRoad::Driver d;
        ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini")));
        ASSERT_EQ(d.result, 0ul);
    }
    ASSERT_EQ(MsiProductStore::queryProductState(appCode), 5);
    const QString file = KnownFolders::programFiles() + QStringLiteral("/RoadAPP/APP.txt");
    ASSERT_TRUE(QFile::exists(file));
    SessionRoad::Driver d;
    ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /R APP")));
    EXPECT_EQ(d.result, 0ul) << SessionRoad::describe(d.handler.messages()).toStdString();
    EXPECT_NE(MsiProductStore::queryProductState(appCode), 5) << "the product is still installed";
    EXPECT_FALSE(QFile::exists(file));
}

// The packages of the media are copied into the local folder only where
// another account could change them: a session over root's packages in
// root's folders installs with no package in its local folder at any of its
// messages; one whose product package others may write installs from the
// media too, with a copy of that package in the local folder.
TEST_F(SetupLocalCopyTest, OnlyAPackageAnotherAccountCouldChangeIsCopied)
{
    struct Row {
        const char* name;
        mode_t appMode;
        bool copied;
    };
    const Row rows[] = {
        {"root's packages", 0644, false},
        {"a package others may write", 0666, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni(), &error)) << error.toStdString();
        for (const char* folder : {"", "/app", "/pre", "/shr"})
            ASSERT_EQ(::chmod(QFile::encodeName(m_media + QLatin1String(folder)).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(m_media + QStringLiteral("/app/app.msi")).constData(), row.appMode), 0);
        // Every package in a local folder of the session, at every message.
        std::set<std::string> copies;
        SessionRoad::Driver d;
        d.handler.onMessage = [&](const Message&) {
            QDirIterator it(KnownFolders::userTempFolder(), {QStringLiteral("*.msi")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.contains(QLatin1String("/_AI"))) copies.insert(QFileInfo(path).fileName().toStdString());
            }
        };
        ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini")));
        EXPECT_EQ(d.result, 0ul) << SessionRoad::describe(d.handler.messages()).toStdString();
        EXPECT_EQ(MsiProductStore::queryProductState(QString::fromLatin1(SessionRoad::productCodes()[2])), 5);
        EXPECT_EQ(copies, row.copied ? std::set<std::string>{"app.msi"} : std::set<std::string>{});
        SessionRoad::removeProducts();
    }
}

// A product installed from a copy the run made (its package with the
// setup's generated transforms applied) records as its source the folder
// its package came from, never the private folder of the copy, which is
// gone when the run ends.
TEST_F(SetupLocalCopyTest, TheStoreRecordsWhereThePackageCameFrom)
{
    QString error;
    ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni(), &error)) << error.toStdString();
    SessionRoad::Driver d;
    ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini")));
    ASSERT_EQ(d.result, 0ul);
    const std::vector<const char*>& codes = SessionRoad::productCodes();
    for (const auto& [code, folder] : {std::pair<const char*, const char*>{codes[2], "app"}, {codes[1], "shr"}}) {
        SCOPED_TRACE(folder);
        QString source;
        ASSERT_EQ(MsiProductStore::getProductInfo(QString::fromLatin1(code), QStringLiteral("InstallSource"), source), 0u);
        EXPECT_EQ(QDir::cleanPath(source), m_media + QLatin1Char('/') + QLatin1String(folder));
    }
}

}  // namespace

namespace {

// What another account does against root's setup from its own thread: it
// watches the shared temporary folder for the local folder's name ("_AI..."),
// takes every such name for itself the moment it is free (a loop that
// retries the name), and replaces every generated transform it can reach in
// a folder it took.
class NameSquatter {
public:
    NameSquatter(const QString& shared, unsigned uid, unsigned gid) : m_shared(QFile::encodeName(shared))
    {
        m_thread = std::thread([this, uid, gid] {
            if (::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0) return;
            m_running = true;
            while (!m_stop) loop();
        });
    }
    ~NameSquatter() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool running() const { return m_running; }
    const std::set<std::string>& taken() const { return m_taken; }
    int swapped() const { return m_swapped; }

private:
    void loop()
    {
        if (DIR* dir = ::opendir(m_shared.constData())) {
            while (dirent* e = ::readdir(dir))
                if (std::string(e->d_name).rfind("_AI", 0) == 0) m_seen.insert(e->d_name);
            ::closedir(dir);
        }
        for (const std::string& name : m_seen) {
            const std::string path = m_shared.toStdString() + "/" + name;
            if (::mkdir(path.c_str(), 0777) == 0) {
                ::chmod(path.c_str(), 0777);
                m_taken.insert(path);
            }
        }
        for (const std::string& folder : m_taken) {
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) continue;
            while (dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mst") != 0) continue;
                const std::string planted = folder + "/.planted";
                const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (fd < 0) continue;
                (void)!::write(fd, "not a transform", 15);
                ::close(fd);
                if (::rename(planted.c_str(), (folder + "/" + name).c_str()) == 0) ++m_swapped;
            }
            ::closedir(dir);
        }
    }

    QByteArray m_shared;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::set<std::string> m_seen, m_taken;
    std::atomic<int> m_swapped{0};
};

// Files in folder (not below it) that root owns.
int rootOwnedEntries(const std::string& folder)
{
    int n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat info {};
            if (::lstat((folder + "/" + name).c_str(), &info) == 0 && info.st_uid == 0) ++n;
        }
        ::closedir(dir);
    }
    return n;
}

// Root's setup with a shared temporary folder (mode 1777) and a second
// account, nobody, racing for the local folder's name all the while, having
// planted a folder of its own where root's private temporary folder goes:
// the setup never writes into a folder of nobody's, nothing it generated is
// replaced, and the install ends as it would without nobody.
TEST_F(SetupLocalCopyTest, ASecondAccountRacingForTheLocalFolderNeverGetsRootsFiles)
{
    const unsigned nobody = TestEnv::nobodyUid();
    ASSERT_NE(int(nobody), -1);
    TestEnv::openRootToOthers();
    const QString shared = KnownFolders::tempFolder();
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QDir(KnownFolders::userTempFolder()).removeRecursively();
    // nobody's folder where root's private temporary folder goes.
    const QString planted = KnownFolders::userTempFolder();
    ASSERT_TRUE(TestEnv::writeFile(planted + QStringLiteral("/theirs.txt"), "theirs"));
    for (const QString& p : {planted, planted + QStringLiteral("/theirs.txt")})
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), nobody, TestEnv::nobodyGid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);

    QString error;
    ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni(), &error)) << error.toStdString();
    NameSquatter squatter(shared, nobody, TestEnv::nobodyGid());
    SessionRoad::Driver d;
    ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini")));
    squatter.stop();
    ASSERT_TRUE(squatter.running()) << "nobody never raced: the test would show nothing";
    EXPECT_EQ(d.result, 0ul) << SessionRoad::describe(d.handler.messages()).toStdString();
    for (const std::string& folder : squatter.taken())
        EXPECT_EQ(rootOwnedEntries(folder), 0) << "root wrote into " << folder << ", a folder of nobody's";
    EXPECT_EQ(squatter.swapped(), 0) << "a transform root generated was replaced";
    // nobody's planted folder was moved aside, never used or emptied.
    bool keptTheirs = false;
    for (const QString& name : QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.startsWith(QFileInfo(planted).fileName() + QStringLiteral(".untrusted-")))
            keptTheirs = keptTheirs || TestEnv::readFile(shared + QLatin1Char('/') + name + QStringLiteral("/theirs.txt")) == "theirs";
    EXPECT_TRUE(keptTheirs);
    for (const QString& name : QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.startsWith(QFileInfo(planted).fileName() + QStringLiteral(".untrusted-")))
            QDir(shared + QLatin1Char('/') + name).removeRecursively();
}

}  // namespace
