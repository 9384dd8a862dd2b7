// A web setup's start and its product downloads through a real setup INI,
// a range-capable HTTP server on 127.0.0.1 and signed .tar.lzma2 packages:
// the setup package becomes the source only when its content verifies,
// markers are fetched apart, product downloads report their progress and
// refuse content that does not verify, and the drive-space table counts
// what the downloads need.
#include "MessageSink.h"
#include "ProductTestSupport.h"
#include "WebTestSupport.h"

#include "enums/SetupEnums.h"
#include "manager/CDriveSpaceManager.h"
#include "manager/CSetupManager.h"
#include "web/CWebUtil.h"
#include "web/WebPaths.h"

#include "RangeHttpServer.h"
#include "UnpackedFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>



namespace {

class CSetupManagerWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WebTest::configure();
        MsgUtil::setDefaultSetupResPath(L"en-US");
        m_web = WebTest::webFolder();
        m_setup = TestEnv::root() + QStringLiteral("/media");
        QDir().mkpath(m_setup);
        // The setup package: what the web install's source holds.
        m_config = TestEnv::root() + QStringLiteral("/config");
        QDir().mkpath(m_config + "/x64");
        ASSERT_TRUE(TestEnv::writeFile(m_config + "/x64/setup.xml", "<setup/>"));
        ASSERT_TRUE(TestEnv::writeFile(m_config + "/eula.txt", "terms"));
        // The product package's content, and an empty marker.
        m_product = TestEnv::root() + QStringLiteral("/product");
        ASSERT_TRUE(WebTest::makeTree(m_product, 1u << 20, 3));
        m_marker = TestEnv::root() + QStringLiteral("/marker");
        QDir().mkpath(m_marker);
        m_root = QString::fromStdString(m_server.url("/web/"));
        m_cmd.url = ws(m_root);
    }
    void serveAll(bool signedContent = true)
    {
        if (signedContent) {
            ASSERT_TRUE(WebTest::signAll(m_config));
            ASSERT_TRUE(WebTest::signAll(m_product));
        }
        m_setupPackage = WebTest::package(m_config);
        m_productPackage = WebTest::package(m_product);
        m_server.serve("/web/x64/SETUP_x64.tar.lzma2", m_setupPackage);
        m_server.serve("/web/x64/APP_x64.tar.lzma2", m_productPackage);
        for (const char* key : {"SETUPMARKER", "STARTMARKER", "SUCCESSMARKER", "CANCELMARKER", "ERRORMARKER"})
            m_server.serve(std::string("/web/x64/") + key + "_x64.tar.lzma2", WebTest::package(m_marker));
    }
    void writeIni(const QString& extra = QString())
    {
        const QString ini = QStringLiteral("[SETUP]\r\nWEB=YES\r\nPLATFORM=x64\r\nTITLE=Test Suite\r\n"
                                           "URL=x64/SETUP_%platform%.tar.lzma2\r\n"
                                           "DOWNLOAD_UNCOMPSIZE=1000;%1\r\nDOWNLOAD_COMPSIZE=900;%2\r\nEXE_SEQUENCE=APP\r\n%3")
                                .arg(m_setupPackage.size() * 4)
                                .arg(m_setupPackage.size())
                                .arg(extra);
        ASSERT_TRUE(TestEnv::writeFile(m_setup + "/setup.ini", ini.toUtf8()));
        m_reader = std::make_unique<BoundReader>(m_setup);
        ASSERT_TRUE(m_reader->ok());
        m_context.setupFolder = m_context.sourceFolder = ws(m_setup + "/");
        m_context.localFolder = ws(m_setup + "/local/");
        m_context.webInstallFolder = ws(m_web);
        m_context.commandLine = &m_cmd;
        m_manager = std::make_unique<CSetupManager>(&m_context, m_reader->reader());
        m_manager->SelectProductLists();
        m_manager->AddProgressCallback(&CSetupManagerWebTest::progress, this);
    }
    // A product of the web install downloading the package of APP.
    std::unique_ptr<CProduct> product(const std::wstring& name, const std::wstring& url)
    {
        auto p = std::make_unique<CProduct>(m_manager.get(), nullptr);
        p->m_name = name;
        p->m_downloadUrl = url;
        p->m_downloadUncompSize = int64_t(m_productPackage.size() * 3);
        p->m_downloadCompSize = int64_t(m_productPackage.size());
        return p;
    }
    static void progress(void* context, int type, uint32_t, const wchar_t* text, ProgressMessage*, int*)
    {
        auto* self = static_cast<CSetupManagerWebTest*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_messages.emplace_back(type, text ? std::wstring(text) : std::wstring());
    }
    int count(int type, const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count(m_messages.begin(), m_messages.end(), std::make_pair(type, text)));
    }
    size_t gets(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : m_server.requests())
            if (r.method == "GET" && r.path == path) ++n;
        return n;
    }

    RangeHttpServer m_server;
    QString m_web, m_setup, m_config, m_product, m_marker, m_root;
    XzRaw::Bytes m_setupPackage, m_productPackage;
    CmdLineInfo m_cmd;
    CSetupContext m_context;
    std::unique_ptr<BoundReader> m_reader;
    std::unique_ptr<CSetupManager> m_manager;
    std::mutex m_mutex;
    std::vector<std::pair<int, std::wstring>> m_messages;
};

}  // namespace

// The web install's start: SETUPMARKER (kept apart), the setup package of
// the platform with its sizes, its signed content in the web-install
// folder, which then is the source root.
TEST_F(CSetupManagerWebTest, TheWebInstallBeginsWithTheVerifiedSetupPackage)
{
    serveAll();
    writeIni();
    MessageSink sink;
    ASSERT_TRUE(m_manager->BeginWebInstall()) << ws(QString()).size() << QString::fromStdWString(sink.lastText()).toStdString();
    EXPECT_TRUE(m_manager->IsWebInstall());
    EXPECT_EQ(m_manager->GetSetupPackageSize(), m_setupPackage.size() * 4) << "the x64 entry";
    EXPECT_EQ(m_manager->GetSourceRoot(), ws(m_web));
    EXPECT_TRUE(WebTest::sameFiles(m_config, m_web));
    EXPECT_EQ(gets("/web/x64/SETUPMARKER_x64.tar.lzma2"), 1u);
    EXPECT_TRUE(QDir(m_web + "/Markers").exists());
    EXPECT_EQ(count(Setup::DOWNLOAD_START, L"SETUP_CONFIG"), 1);
    EXPECT_EQ(count(Setup::DOWNLOAD_END, L"SETUP_CONFIG"), 1);
    EXPECT_EQ(m_manager->GetSetupUrl(), L"x64/SETUP_x64.tar.lzma2");
}

// Downloaded content that does not verify never becomes the source.
TEST_F(CSetupManagerWebTest, AnUnsignedSetupPackageIsNotUsed)
{
    serveAll(false);
    writeIni();
    MessageSink sink;
    EXPECT_FALSE(m_manager->BeginWebInstall());
    EXPECT_EQ(m_manager->GetWebResult(), 577u);
    EXPECT_EQ(m_manager->GetSourceRoot(), ws(m_setup + "/"));
    ASSERT_FALSE(sink.received().empty());
    EXPECT_EQ(sink.received().back().id, 63333u);
}

// Without a root URL the web install does not begin (message 31 with the
// setup folder); a setup package the server refuses fails with its code.
TEST_F(CSetupManagerWebTest, AMissingRootOrSetupPackageFailsTheStart)
{
    serveAll();
    m_cmd.url.clear();
    writeIni();
    std::vector<int> asked;
    m_manager->SetMessageHandler([&asked](int message, int, int preset) {
        asked.push_back(message);
        return preset;
    });
    EXPECT_FALSE(m_manager->BeginWebInstall());
    EXPECT_EQ(asked, std::vector<int>{Setup::DLG_DOWNLOAD_LOSTCONNECTION});

    m_cmd.url = ws(QString::fromStdString(m_server.url("/elsewhere/")));
    writeIni();
    MessageSink sink;
    EXPECT_FALSE(m_manager->BeginWebInstall());
    EXPECT_EQ(m_manager->GetWebResult(), 2u);
    ASSERT_FALSE(sink.received().empty());
    EXPECT_EQ(sink.received().back().id, 2u);
}

// Product downloads: the start marker with the first only, DOWNLOAD_START
// and DOWNLOAD_END around each, the package unpacked, progress at 100 %.
TEST_F(CSetupManagerWebTest, ProductsDownloadTheirPackagesWithProgress)
{
    serveAll();
    writeIni();
    ASSERT_TRUE(m_manager->BeginWebInstall());
    auto app = product(L"APP", L"x64/APP_x64.tar.lzma2");
    EXPECT_EQ(app->GetDownloadProgress(), 0);
    EXPECT_EQ(app->DownloadProduct(), 0u);
    EXPECT_TRUE(WebTest::sameFiles(m_product, m_web));
    EXPECT_GT(app->GetExtractedDownloadSize(), 0);
    EXPECT_EQ(app->GetDownloadProgress(), int32_t(app->GetExtractedDownloadSize() * 100 / app->m_downloadUncompSize));
    auto again = product(L"APP2", L"x64/APP_x64.tar.lzma2");
    EXPECT_EQ(again->DownloadProduct(), 0u) << "fetched already";
    EXPECT_EQ(gets("/web/x64/STARTMARKER_x64.tar.lzma2"), 1u) << "only the first product sends the start marker";
    EXPECT_EQ(gets("/web/x64/APP_x64.tar.lzma2"), 1u);
    EXPECT_EQ(count(Setup::DOWNLOAD_START, L"APP"), 1);
    EXPECT_EQ(count(Setup::DOWNLOAD_END, L"APP"), 1);
    EXPECT_EQ(count(Setup::DOWNLOAD_END, L"APP2"), 1);

    // Without an address the package is looked up in the web-install folder.
    auto local = product(L"LOCAL", L"");
    local->m_packagePath = L"x64/%lang%/app.msi";
    local->m_language = L"data";
    EXPECT_EQ(local->DownloadProduct(), 1603u);
    local->m_packagePath = L"x64/app.msi";
    EXPECT_EQ(local->DownloadProduct(), 0u);
}

// A product package whose bytes were changed inside a stored chunk (the
// raw format carries no checksum): unpacked, but refused by the signature
// check (577), so nothing of it is installed.
TEST_F(CSetupManagerWebTest, ADamagedProductPackageIsRefusedBeforeUse)
{
    serveAll();
    writeIni();
    ASSERT_TRUE(m_manager->BeginWebInstall());
    XzRaw::Bytes damaged = m_productPackage;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x33;
    m_server.serve("/web/x64/BAD_x64.tar.lzma2", damaged);
    auto bad = product(L"BAD", L"x64/BAD_x64.tar.lzma2");
    EXPECT_EQ(bad->DownloadProduct(), 577u);
    EXPECT_EQ(count(Setup::DOWNLOAD_END, L"BAD"), 1);
    // The refused bytes do not stay: what is left of the folder verifies,
    // and the package counts as not fetched, so the whole one is fetched
    // again once the server has it.
    EXPECT_EQ(m_manager->GetWebUtil()->VerifyDownloadedContent(), 0u);
    m_server.serve("/web/x64/BAD_x64.tar.lzma2", m_productPackage);
    EXPECT_EQ(bad->DownloadProduct(), 0u);
    EXPECT_GE(gets("/web/x64/BAD_x64.tar.lzma2"), 2u) << "fetched again, not taken as fetched";
    EXPECT_TRUE(WebTest::sameFiles(m_product, m_web));
}

// The content is checked against the digests taken as it was unpacked,
// but a file whose bytes differ from what was hashed (rewritten in place
// after the download, with its old times set back) is read again and
// refused, and no earlier pass of the same file stands for it.
TEST_F(CSetupManagerWebTest, AFileChangedAfterItWasUnpackedFailsTheCheck)
{
    serveAll();
    writeIni();
    ASSERT_TRUE(m_manager->BeginWebInstall());
    auto app = product(L"APP", L"x64/APP_x64.tar.lzma2");
    ASSERT_EQ(app->DownloadProduct(), 0u);
    const QByteArray path = QFile::encodeName(m_web + QStringLiteral("/x64/app.msi"));
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    unsigned char digest[32];
    EXPECT_TRUE(UnpackedFiles::sha256(before, digest)) << "hashed as it was unpacked";
    const int fd = ::open(path.constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    const bool changed = ::pread(fd, &byte, 1, 100) == 1 && (byte ^= 0x55, ::pwrite(fd, &byte, 1, 100) == 1);
    ::close(fd);
    ASSERT_TRUE(changed);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    EXPECT_EQ(m_manager->GetWebUtil()->VerifyDownloadedContent(), 0x80096010u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromLocal8Bit(path))) << "the refused file does not stay";
}

// A failed download of an update is a failure, also when the update's
// package file is there from before.
TEST_F(CSetupManagerWebTest, AFailedUpdateDownloadIsAFailure)
{
    serveAll();
    writeIni();
    ASSERT_TRUE(m_manager->BeginWebInstall());
    auto update = product(L"{U1}", ws(QString::fromStdString(m_server.url("/gone/update.msp"))));
    update->m_isUpdate = true;
    update->m_localPackage = true;
    const QString old = m_web + "/old/update.msp";
    ASSERT_TRUE(TestEnv::writeFile(old, "old"));
    update->m_packagePath = ws(old);
    EXPECT_NE(update->DownloadProduct(), 0u);
}

// The setup-level costs: the unpacked setup package on the web-install
// folder's drive, the packed one and 130 MiB on the system drive; the
// drive-space table counts them until the setup package is fetched, and
// reserves room on the system drive.
TEST_F(CSetupManagerWebTest, TheDriveSpaceTableCountsTheDownloads)
{
    serveAll();
    writeIni();
    m_manager->PrepareWebInstall();
    m_manager->LoadSetupPackageSizes();
    EXPECT_EQ(WebPaths::DriveOf(ws(m_web)), L"C:");
    const auto costs = m_manager->AddDownloadCost();
    ASSERT_EQ(costs.size(), 1u) << "one drive holds both";
    EXPECT_EQ(costs.at(L"C:"), int64_t(m_setupPackage.size() * 4 + m_setupPackage.size() + 136314880));
    CDriveSpaceManager table(m_manager.get(), [](const std::wstring& drive, int64_t& total, int64_t& free) {
        if (drive != L"C:") return false;
        total = int64_t(1) << 40;
        free = int64_t(1) << 39;
        return true;
    });
    const int64_t before = table.Calculate().drives().at(L"C:").required;
    EXPECT_EQ(before, CDriveSpaceManager::withSystemReserve(costs.at(L"C:"), 0));
    ASSERT_TRUE(m_manager->BeginWebInstall());
    const int64_t after = table.Calculate().drives().at(L"C:").required;
    EXPECT_EQ(after, CDriveSpaceManager::withSystemReserve(0, 0)) << "the fetched setup package needs no more room";
}
