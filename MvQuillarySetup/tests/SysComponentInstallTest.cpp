/*
 * Runs InstallSysComponent against a throwaway media folder and checks its result, its restart
 * value, the packages it started and the messages it raised. A test writes setup.ini first, then
 * puts packages beside it whose exit codes come from ".code" files, and afterwards reads the
 * ".args" files they leave to see what ran. The web tests swap the download for a lambda that
 * records its arguments and returns a chosen code. Tests with several cases call SetUp again
 * between them, because the fixture's members live on within a test.
 */
#include "syscomp/SysComponentInstall.h"

#include "MessageSink.h"
#include "TestEnv.h"
#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using SysComponentInstall::InstallSysComponent;

// The context keeps pointers and paths into this fixture, so m_cmd and m_media have to outlive its
// use.
class SysComponentInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sections cached from an earlier case must not answer for the new setup.ini.
        CIniReader::clearSectionCacheForTests();
        // The counter is static, so each SetUp gets a folder of its own. The package program
        // appends to its ".args" file, and a reused folder would mix the runs of two cases.
        m_media = TestEnv::root() + QStringLiteral("/syscomp-%1/").arg(++s_count);
        m_ctx.commandLine = &m_cmd;
        m_ctx.setupFileName = L"setup.exe";
        m_ctx.setupFolder = m_ctx.sourceFolder = m_ctx.resourceHomeFolder = m_media.toStdWString();
        m_ctx.localFolder = (m_media + QStringLiteral("local/")).toStdWString();
        m_ctx.localResourceFolder = m_ctx.sourceResourceFolder = (m_media + QStringLiteral("SetupRes/")).toStdWString();
        MsgUtil::setDefaultSetupResPath(L"en-US");
        m_reader.setRetryDelayMs(1);
    }

    // Needs SetUp first, for m_media. Several keys in one argument are joined with "\r\n". A
    // failed ASSERT leaves only this helper, not the calling test.
    void writeIni(const QString& setupKeys, const QString& msiKeys = {})
    {
        const QString text = QStringLiteral("[SETUP]\r\n%1\r\n[MSI]\r\nVC_PARAM=4.5\r\nEXE_PATH=msi\r\n%2\r\n"
                                            "[VCREDISTX64]\r\nVC_PARAM={11111111-2222-3333-4444-555555555555}\r\n"
                                            "EXE64_PATH=vc/vcredist_x64.exe\r\n"
                                            "[VCREDISTX86]\r\nVC_PARAM={11111111-2222-3333-4444-666666666666}\r\n"
                                            "EXE_PATH=vc/vcredist_x86.exe\r\n")
                                 .arg(setupKeys, msiKeys);
        ASSERT_TRUE(TestEnv::writeFile(m_media + QStringLiteral("setup.ini"), text.toUtf8()));
        m_cmd.Parse(L"/I setup.ini");
        ASSERT_TRUE(m_reader.Initialize(&m_ctx));
    }

    // A package that exits with code; its arguments land in "<path>.args".
    QString package(const QString& relative, int code, bool program = true)
    {
        const QString path = m_media + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // An update package is never executed itself: the program named "wusa" receives its path
        // as first argument, so plain text is enough.
        if (program) QFile::copy(TestEnv::binDir() + QStringLiteral("/package_standin"), path);
        else TestEnv::writeFile(path, "update package");
        // The code travels as decimal text and comes back whole through the result channel. An
        // exit status alone would cut 3010 to its low 8 bits, 194.
        TestEnv::writeFile(path + QStringLiteral(".code"), QByteArray::number(code));
        return path;
    }
    QString runtime(int code) { return package(QStringLiteral("msi/") + runtimeName(), code, false); }
    QString redist(int code) { return package(QStringLiteral("vc/vcredist_x64.exe"), code); }
    static QString runtimeName() { return QString::fromStdWString(SysComponentInstall::GetMsiRuntimePackageName()); }
    // A package that did not run has left no such file, which the tests expect to read as an empty
    // array.
    static QByteArray args(const QString& path) { return TestEnv::readFile(path + QStringLiteral(".args")); }

    static inline int s_count = 0;
    QString m_media;
    CmdLineInfo m_cmd;
    CSetupContext m_ctx;
    CIniReader m_reader;
};

TEST_F(SysComponentInstallTest, PackageNamesFollowTheRunningRelease)
{
    // The default emulated release is 6.2 on a 64-bit machine.
    EXPECT_EQ(runtimeName(), QStringLiteral("Windows6.0-KB942288-v2-x64.msu"));
    EXPECT_EQ(SysComponentInstall::GetMsiRuntime31PackageName(), L"") << "3.1 has no 64-bit package";
}

// The loop over SYSUPDATE: names without regard to case, restarts, stops.
TEST_F(SysComponentInstallTest, ComponentLoop)
{
    struct Case {
        const char* name;
        QString sysUpdate;
        QString msiKeys;
        int runtimeCode, redistCode;
        uint32_t result;
        int restart;
        bool runtimeRan, redistRan;
        std::vector<unsigned> messages;
    };
    // The two restart rows differ only in REBOOT_MODE. Without it, 3010 from the runtime gives
    // result 0 and restart 1, and the redistributable still runs; with "force" the result is 3010,
    // restart is 2 and the second package is left alone.
    const Case cases[] = {
        {"nothing listed", "SYSUPDATE=", "", 0, 0, 0, 0, false, false, {}},
        {"unknown name only", "SYSUPDATE=DIRECTX;", "", 0, 0, 0, 0, false, false, {}},
        {"both succeed", "SYSUPDATE=msi,vcRedist", "", 0, 0, 0, 0, true, true, {}},
        {"restart not forced goes on", "SYSUPDATE=MSI;VCREDIST", "", 3010, 0, 0, 1, true, true, {}},
        {"forced restart stops", "SYSUPDATE=MSI;VCREDIST", "REBOOT_MODE=force", 3010, 0, 3010, 2, true, false, {}},
        {"a failure stops", "SYSUPDATE=VCREDIST;MSI", "", 0, 1603, 1603, 0, false, true, {49}},
        {"runtime failure", "SYSUPDATE=MSI;VCREDIST", "", 1618, 0, 1618, 0, true, false, {49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, so each row asks for its own fresh folder.
        SetUp();
        writeIni(c.sysUpdate, c.msiKeys);
        const QString msu = runtime(c.runtimeCode);
        const QString vc = redist(c.redistCode);
        MessageSink sink;
        // Starting at -1 proves that restart is written even when nothing is listed.
        int restart = -1;
        EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, {}), c.result);
        EXPECT_EQ(restart, c.restart);
        // The package path comes first because "wusa" gets it as an argument. One "--" ends one
        // run, so a second start would add a block and fail the comparison.
        EXPECT_EQ(args(msu), c.runtimeRan ? QByteArray(msu.toLocal8Bit() + "\n/quiet\n/norestart\n--\n") : QByteArray());
        EXPECT_EQ(args(vc), c.redistRan ? QByteArray("/q\n--\n") : QByteArray());
        // The user messages of the engine (a text missing from the test's
        // message library is reported on its own first).
        std::vector<unsigned> ids;
        for (const auto& r : sink.received())
            if (r.id == 49) ids.push_back(r.id);
        EXPECT_EQ(ids, c.messages);
    }
}

TEST_F(SysComponentInstallTest, MissingPackagesAreReported)
{
    // No package is created in either half, so the configured path leads to nothing and the result
    // is 2.
    writeIni(QStringLiteral("SYSUPDATE=MSI"));
    MessageSink sink;
    int restart = 0;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, {}), 2u);
    ASSERT_FALSE(sink.received().empty());
    EXPECT_NE(sink.lastText().find(L"The installer runtime update " + (m_media + QStringLiteral("msi/") + runtimeName()).toStdWString()),
              std::wstring::npos);

    SetUp();
    writeIni(QStringLiteral("SYSUPDATE=VCREDIST"));
    MessageSink sink2;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, {}), 2u);
    EXPECT_EQ(sink2.lastText(), L"The runtime redistributable " +
                                   (m_media + QStringLiteral("vc/vcredist_x64.exe")).toStdWString() + L" was not found.");
}

// A web install downloads the runtime first and runs it from the web folder;
// a failed download is reported with the downloader's text and ends the loop.
TEST_F(SysComponentInstallTest, WebInstallDownloadsTheRuntime)
{
    writeIni(QStringLiteral("SYSUPDATE=MSI"),
             QStringLiteral("URL=msi/runtime.msu;msi/other.msu\r\nDOWNLOAD_UNCOMPSIZE=100;200\r\nDOWNLOAD_COMPSIZE=50;60"));
    const QString web = TestEnv::root() + QStringLiteral("/webfolder-%1/").arg(s_count);
    SysComponentInstall::WebInstall w;
    w.enabled = true;
    w.rootUrl = L"http://127.0.0.1:1/root/";
    w.folder = web.toStdWString();
    std::vector<std::wstring> asked;
    uint32_t answer = 0;
    // The lambda captures by reference, so changing answer later changes what the next download
    // returns. It sets lastError on success too, where the text must not matter.
    w.download = [&](const std::wstring& name, const std::wstring& root, const std::wstring& file, uint64_t u, uint64_t c,
                     std::wstring& lastError) {
        asked.push_back(name + L"|" + root + L"|" + file + L"|" + std::to_wstring(u) + L"|" + std::to_wstring(c));
        lastError = L"connection refused";
        return answer;
    };
    // The fake download writes nothing, so the package has to be in place beforehand, under the
    // release's package name rather than the URL's "runtime.msu". With no ".code" file it ends
    // with 0.
    const QString msu = web + QStringLiteral("msi/") + runtimeName();
    QDir().mkpath(web + QStringLiteral("msi"));
    TestEnv::writeFile(msu, "update package");
    MessageSink sink;
    int restart = 0;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, w), 0u);
    // The lists are matched by position: this release takes the first URL with 100 from the
    // uncompressed sizes and 50 from the compressed ones.
    EXPECT_EQ(asked, std::vector<std::wstring>{L"MSI|http://127.0.0.1:1/root/|msi/runtime.msu|100|50"});
    EXPECT_EQ(args(msu), QByteArray(msu.toLocal8Bit() + "\n/quiet\n/norestart\n--\n"));

    answer = 1602;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, w), 1602u);
    ASSERT_FALSE(sink.received().empty());
    EXPECT_EQ(sink.received().back().id, 223u);
    EXPECT_EQ(sink.lastText(), L"connection refused");

    w.download = nullptr;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, w), 1619u) << "a web install without a downloader";
}

// No downloader is set here, yet the result is 1603 and not the 1619 of the test above: the URL is
// checked first, then the sizes, and both before the downloader.
TEST_F(SysComponentInstallTest, WebInstallWithoutUrlOrSizes)
{
    writeIni(QStringLiteral("SYSUPDATE=MSI"));
    SysComponentInstall::WebInstall w;
    w.enabled = true;
    MessageSink sink;
    int restart = 0;
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, w), 1603u);
    EXPECT_EQ(sink.lastText(), L"MSI URL missing!");
    SetUp();
    writeIni(QStringLiteral("SYSUPDATE=MSI"), QStringLiteral("URL=msi/runtime.msu"));
    EXPECT_EQ(InstallSysComponent(&m_ctx, &m_reader, restart, w), 1603u);
    EXPECT_EQ(sink.lastText(), L"MSI size missing!");
}

}  // namespace
