// The setup road as a web setup: the setup package and the product packages
// are signed .tar.lzma2 packages (GNU tar, xz raw LZMA2) served by a
// range-capable HTTP server on 127.0.0.1; the session fetches the setup
// package, initialises its products from it, fetches each product's package
// just before installing it and installs the same files as the local road.
#include "SessionRoad.h"
#include "WebTestSupport.h"

#include "Logging.h"
#include "RangeHttpServer.h"

#include "PrivateLogind.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

using SessionRoad::Message;

// The fixture serves one complete road per test: SetUp prepares the fake machine state, the test
// fills m_server, and TearDown removes what was installed. The server's request list is later used
// to count downloads.
class SetupSessionWebRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_media = TestEnv::root() + QStringLiteral("/road-media");
        m_services = TestEnv::root() + QStringLiteral("/road-services.json");
        // The services file is written before the environment variable names it, so the setup
        // never looks up a missing file.
        TestEnv::writeFile(m_services, R"({"wuauserv": {"state": 4}})");
        ::setenv("QUILLARY_SERVICES_FILE", m_services.toLocal8Bit().constData(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateLogind::deadAddress().constData(), 1);
        QDir().mkpath(KnownFolders::systemDrive());
        WebTest::configure();
        QDir().mkpath(TestEnv::root() + QStringLiteral("/logs"));
        Logging::instance().init(TestEnv::root() + QStringLiteral("/process-log"), TRACE);
    }
    void TearDown() override
    {
        // This runs even when an ASSERT has left the test early, so some of the codes may belong
        // to products that were not installed; the results of the runs are ignored for that reason
        // or any other.
        for (const char* code : {"{0B0AD001-0000-4000-8000-000000000001}", "{0B0AD002-0000-4000-8000-000000000001}",
                                 "{0B0AD003-0000-4000-8000-000000000001}"})
            TestEnv::run(TestEnv::binDir() + QStringLiteral("/quillary-msiexec"), {"/x", code, "/qn"});
    }
    static QString installed(const QString& name)
    {
        // For example, installed("PRE") gives RoadPRE/PRE.txt below the program files folder.
        return KnownFolders::programFiles() + QStringLiteral("/Road") + name + QLatin1Char('/') + name + QStringLiteral(".txt");
    }
    static QString processLog()
    {
        // This reads back the folder that SetUp gave to Logging and keeps just the ERROR lines, to
        // explain a failed expectation.
        QString out;
        for (const QFileInfo& f : QDir(TestEnv::root() + QStringLiteral("/process-log")).entryInfoList(QDir::Files))
            for (const QString& line : QString::fromUtf8(TestEnv::readFile(f.filePath())).split(QLatin1Char('\n')))
                if (line.contains(QStringLiteral("ERROR"))) out += line + QLatin1Char('\n');
        return out;
    }
    size_t gets(const std::string& path) const
    {
        // The path must match exactly and the method must be GET. A package fetched in several
        // ranged GETs would count once per request, so an expected count of 1 also means one
        // unbroken download.
        size_t n = 0;
        for (const auto& r : m_server.requests())
            if (r.method == "GET" && r.path == path) ++n;
        return n;
    }

    RangeHttpServer m_server;
    QString m_media, m_services;
};

}  // namespace

TEST_F(SetupSessionWebRoadTest, AWebSetupDownloadsAndInstallsTheSameFilesAsTheLocalOne)
{
    // The product sections name their packages' downloads; the packages
    // themselves come with the setup package and again with each product's.
    const auto product = [](const char* name) {
        return QStringLiteral("URL=x64/%1_x64.tar.lzma2\r\nDOWNLOAD_UNCOMPSIZE=400000\r\nDOWNLOAD_COMPSIZE=400000\r\n")
            .arg(QLatin1String(name));
    };
    // %platform% stays in the text for the session to fill in; the package is served under the x64
    // name only, so any other expansion finds nothing.
    QByteArray ini = SessionRoad::setupIni(QStringLiteral("WEB=YES\r\nURL=x64/SETUP_%platform%.tar.lzma2\r\n"
                                                          "DOWNLOAD_UNCOMPSIZE=400000;400000\r\nDOWNLOAD_COMPSIZE=400000;400000\r\n"));
    for (const char* name : {"APP", "PRE", "SHR"}) {
        const QByteArray header = "[" + QByteArray(name) + "]\r\n";
        // The new lines go straight after the section header, so "[PRE]" is followed by
        // URL=x64/PRE_x64.tar.lzma2. The header has to match with its CRLF, or the replace changes
        // nothing and the product has no download.
        ini.replace(header, header + product(name).toUtf8());
    }
    QString error;
    ASSERT_TRUE(SessionRoad::build(m_media, ini, &error)) << error.toStdString();

    // The web content: the three packages, signed, moved off the media.
    const QString content = TestEnv::root() + QStringLiteral("/web-content");
    // QFile::rename does not overwrite, so files left by an earlier run would make the moves below
    // fail.
    QDir(content).removeRecursively();
    for (const char* name : {"pre", "shr", "app"}) {
        const QString file = QLatin1Char('/') + QLatin1String(name) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".msi");
        QDir().mkpath(content + QLatin1Char('/') + QLatin1String(name));
        // Moving instead of copying leaves the media without these packages, so an install cannot
        // succeed from the local folder by mistake.
        ASSERT_TRUE(QFile::rename(m_media + file, content + file));
    }
    // Signing comes before packing, because the .msi.p7s files must exist to go into the archives
    // and to be copied for each product below.
    ASSERT_TRUE(WebTest::signAll(content));
    const XzRaw::Bytes setupPackage = WebTest::package(content);
    ASSERT_FALSE(setupPackage.empty());
    m_server.serve("/web/x64/SETUP_x64.tar.lzma2", setupPackage);
    for (const char* name : {"APP", "PRE", "SHR"}) {
        const QString one = TestEnv::root() + QStringLiteral("/web-") + QLatin1String(name);
        const QString lower = QString::fromLatin1(name).toLower();
        // Each product gets a folder of its own that keeps the lower-case layout, such as
        // pre/pre.msi, while the download name is upper-case, PRE_x64.tar.lzma2.
        QDir().mkpath(one + QLatin1Char('/') + lower);
        for (const QString& suffix : {QStringLiteral(".msi"), QStringLiteral(".msi.p7s")})
            ASSERT_TRUE(QFile::copy(content + "/" + lower + "/" + lower + suffix, one + "/" + lower + "/" + lower + suffix));
        m_server.serve(std::string("/web/x64/") + name + "_x64.tar.lzma2", WebTest::package(one));
    }
    // The markers need no content, so one empty folder is packed for all five names.
    const QString emptyMarker = TestEnv::root() + QStringLiteral("/marker");
    QDir().mkpath(emptyMarker);
    for (const char* key : {"SETUPMARKER", "STARTMARKER", "SUCCESSMARKER", "CANCELMARKER", "ERRORMARKER"})
        m_server.serve(std::string("/web/x64/") + key + "_x64.tar.lzma2", WebTest::package(emptyMarker));

    SessionRoad::Driver d;
    const QString url = QString::fromStdString(m_server.url("/web/"));
    // The relative URLs of the ini are resolved against this base: /web/ plus
    // x64/PRE_x64.tar.lzma2 is the path registered above.
    ASSERT_TRUE(d.drive(m_media + QStringLiteral("/setup.exe"), QStringLiteral("/Q /I setup.ini /Url ") + url));
    const auto messages = d.handler.messages();
    EXPECT_TRUE(d.initialized) << SessionRoad::describe(messages).toStdString() << processLog().toStdString();
    EXPECT_EQ(d.result, 0ul) << SessionRoad::describe(messages).toStdString() << processLog().toStdString();

    // The same files as the local road, from the downloaded packages.
    for (const char* name : {"PRE", "SHR", "APP"}) EXPECT_TRUE(QFile::exists(installed(name))) << name;
    EXPECT_EQ(gets("/web/x64/SETUP_x64.tar.lzma2"), 1u);
    for (const char* name : {"APP", "PRE", "SHR"}) EXPECT_EQ(gets(std::string("/web/x64/") + name + "_x64.tar.lzma2"), 1u) << name;
    EXPECT_EQ(gets("/web/x64/STARTMARKER_x64.tar.lzma2"), 1u);

    // The progress shows the downloads and the installs, each product's
    // download before its install.
    std::vector<std::string> order;
    // Two kinds of setup message are flattened into one list in order of arrival, with entries
    // such as "download PRE" and "installed PRE", so that positions can be compared.
    for (const Message& m : messages) {
        if (m.kind != Message::Setup) continue;
        if (m.type == Setup::DOWNLOAD_START) order.push_back("download " + m.text.toStdString());
        if (m.type == Setup::INSTALL_END) order.push_back("installed " + m.text.toStdString());
    }
    // A missing entry gives order.size(), which is larger than every real position.
    const auto at = [&order](const std::string& entry) {
        return std::find(order.begin(), order.end(), entry) - order.begin();
    };
    for (const char* name : {"PRE", "SHR", "APP"}) {
        EXPECT_LT(at(std::string("download ") + name), at(std::string("installed ") + name)) << name;
        // The comparison above would also pass if the install entry were missing, since its
        // position would then be the list's size; this line demands that it is there.
        EXPECT_LT(at(std::string("installed ") + name), long(order.size())) << name;
    }
    EXPECT_LT(at("download SETUP_CONFIG"), at("download PRE"));
}
