#include "MessageSink.h"
#include "StateTestSupport.h"

#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"
#include "roots/KnownFolders.h"

#include "SuiteConfig.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using S = Setup::tagINSTALLSTATE;

// An "updates.ini" in the setup folder as the service writes it (UTF-16LE
// with a mark), from (identifier, JSON record) pairs.
void writeChain(const QString& setupFolder, const QString& sequence, const std::vector<std::pair<QString, QString>>& records)
{
    QDir().mkpath(setupFolder);
    const QString file = setupFolder + QLatin1String("/updates.ini");
    QFile::remove(file);
    const auto enc = ProfileIni::NewFileEncoding::Utf16LE;
    ASSERT_TRUE(ProfileIni::writeString(file, QStringLiteral("UPDATES_SEQUENCE"), QStringLiteral("UPDATES_SEQUENCE"),
                                        sequence, enc));
    for (const auto& r : records) ASSERT_TRUE(ProfileIni::writeString(file, QStringLiteral("UPDATES"), r.first, r.second, enc));
}

struct Products {
    std::vector<CProduct*> list;
    ~Products()
    {
        for (CProduct* p : list) delete p;
    }
    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        for (const CProduct* p : list) out.push_back(p->GetName());
        return out;
    }
};

class CProductUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_setup = TestEnv::root() + QLatin1String("/setup");
        m_manager.setupPath = ws(m_setup + QLatin1Char('/'));
        m_manager.logFolder = ws(TestEnv::root() + QLatin1String("/logs/setup/"));
        m_manager.downloadFolder = ws(TestEnv::root() + QLatin1String("/downloads"));
    }
    QString m_setup;
    StateSetupManager m_manager;
};

TEST_F(CProductUpdateTest, UpdateProductsFollowTheSequenceAndTheirRecords)
{
    Products none;
    EXPECT_TRUE(CProduct::CreateUpdateProducts(&m_manager, none.list));
    EXPECT_TRUE(none.list.empty()) << "no updates.ini";

    writeChain(m_setup, QStringLiteral("A,B,MISSING,,B,TEXT"),
               {{"A", R"({"id":"{A1}","displayName":"Update A","files":[{"url":"http://127.0.0.1/a/patch.MSP","size":77}],"zels":["P1"]})"},
                {"B", R"({"id":"{B1}","dependency":["A1","{LATER}","A1"],"conditions":{"any":[true]},"files":[{"url":"http://127.0.0.1/b/setup.exe","commandLine":"/silent"}]})"},
                {"TEXT", "not json"}});
    Products p;
    ASSERT_TRUE(CProduct::CreateUpdateProducts(&m_manager, p.list));
    ASSERT_EQ(p.names(), (std::vector<std::wstring>{L"A", L"B", L"B"})) << "missing and broken records are skipped";
    const CProduct& a = *p.list[0];
    EXPECT_TRUE(a.IsUpdate());
    EXPECT_TRUE(a.IsDerived());
    EXPECT_TRUE(a.IsMsp()) << "the patch extension in capitals";
    EXPECT_FALSE(a.IsMsi());
    EXPECT_EQ(a.GetProductCode(), L"{A1}");
    EXPECT_EQ(a.GetProductName(), L"Update A");
    EXPECT_EQ(a.GetExeParams(), L"REBOOT=ReallySuppress MLVN_SETUP_EXE=1");
    EXPECT_EQ(a.m_packagePath, ws(TestEnv::root() + QLatin1String("/downloads/A1/patch.MSP")));
    EXPECT_EQ(a.GetLogPath(), ws(TestEnv::root() + QLatin1String("/logs/A.log")));
    EXPECT_EQ(a.GetDownloadCompSize(), 77);
    EXPECT_EQ(a.GetDownloadUncompSize(), 77);
    EXPECT_EQ(a.GetUpdateTargets(), (std::vector<std::wstring>{L"P1"}));
    EXPECT_EQ(a.GetInstallState(), S::INSTALLSTATE_NOT_INSTALLED);
    EXPECT_EQ(a.GetInstallAction(), S::INSTALLSTATE_INSTALL);
    EXPECT_TRUE(a.m_conditions.empty());
    const CProduct& b = *p.list[1];
    EXPECT_EQ(b.GetExeParams(), L"/silent") << "a program keeps its command line";
    EXPECT_EQ(b.m_conditions, L"{\"any\":[true]}");
    EXPECT_EQ(b.m_requesters, (std::set<CProduct*>{p.list[0]})) << "braced to match; unknown ones and duplicates dropped";
    EXPECT_EQ(b.m_requestersCount, 1);
    EXPECT_FALSE(b.IsDependencySatisfied());
    p.list[0]->SetInstallState(S::INSTALLSTATE_INSTALLED);
    EXPECT_TRUE(b.IsDependencySatisfied());

    writeChain(m_setup, QStringLiteral("B,A"),
               {{"A", R"({"id":"{A1}","files":[{"url":"http://127.0.0.1/a/u.msi"}]})"},
                {"B", R"({"id":"{B1}","files":[{"url":"http://127.0.0.1/b/setup.exe"}]})"}});
    Products reversed;
    ASSERT_TRUE(CProduct::CreateUpdateProducts(&m_manager, reversed.list));
    ASSERT_EQ(reversed.names(), (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_EQ(reversed.list[0]->GetExeParams(), L"MLVN_SETUP_EXE=1 /q");
    EXPECT_TRUE(reversed.list[1]->IsMsi());
}

// An update that waits for one listed after it keeps that dependency and is
// moved behind it (diamonds keep the sequence's order otherwise); updates
// that wait for each other keep their places and are never ready.
TEST_F(CProductUpdateTest, ForwardDependenciesAreKeptAndOrdered)
{
    struct Row {
        const char* name;
        QString sequence;
        std::vector<std::pair<const char*, const char*>> deps;  // update -> comma-separated dependencies
        std::vector<std::wstring> order;
        bool ready;  // the first one's dependencies are met once the ones before it are installed
    };
    const std::vector<Row> rows = {
        {"forward", "A,B,C", {{"A", "C"}}, {L"B", L"C", L"A"}, true},
        {"forward, unbraced and twice", "A,B", {{"A", "B,{B},b"}}, {L"B", L"A"}, true},
        {"diamond", "D,B,C,A", {{"D", "B,C"}, {"B", "A"}, {"C", "A"}}, {L"A", L"B", L"C", L"D"}, true},
        {"unknown names are dropped", "A,B", {{"A", "NOPE"}}, {L"A", L"B"}, true},
        {"itself", "A", {{"A", "A"}}, {L"A"}, true},
        {"cycle", "A,B,C", {{"A", "B"}, {"B", "A"}}, {L"C", L"A", L"B"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::pair<QString, QString>> records;
        for (const QString& id : r.sequence.split(',')) {
            QJsonArray deps;
            for (const auto& d : r.deps)
                if (id == d.first)
                    for (const QString& n : QString::fromLatin1(d.second).split(',')) deps.append(n);
            const QJsonObject o{{"id", "{" + id + "}"}, {"dependency", deps},
                                {"files", QJsonArray{QJsonObject{{"url", "http://127.0.0.1/" + id + ".exe"}}}}};
            records.emplace_back(id, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        }
        writeChain(m_setup, r.sequence, records);
        Products p;
        MessageSink sink;
        ASSERT_TRUE(CProduct::CreateUpdateProducts(&m_manager, p.list));
        ASSERT_EQ(p.names(), r.order);
        bool ready = true;
        for (CProduct* u : p.list) {
            for (CProduct* d : u->m_requesters) EXPECT_NE(d, u);
            EXPECT_EQ(u->m_requestersCount, int(u->m_requesters.size()));
            if (!u->IsDependencySatisfied()) ready = false;
            else u->SetInstallState(S::INSTALLSTATE_INSTALLED);
        }
        EXPECT_EQ(ready, r.ready);
    }
}

TEST_F(CProductUpdateTest, AnEmptySequenceMakesNoProducts)
{
    writeChain(m_setup, QString(), {});
    Products empty;
    EXPECT_TRUE(CProduct::CreateUpdateProducts(&m_manager, empty.list));
    EXPECT_TRUE(empty.list.empty());
}

// Identifiers, ids and file names that would make paths outside the setup's
// folders are refused: the update is left out.
TEST_F(CProductUpdateTest, UnsafeNamesInTheChainFileMakeNoProducts)
{
    writeChain(m_setup, QStringLiteral("../../escape,SAFE,DOTS,SLASH,DIRURL"),
               {{"../../escape", R"({"id":"{E}","files":[{"url":"http://127.0.0.1/u.exe"}]})"},
                {"SAFE", R"({"id":"{S}","files":[{"url":"http://127.0.0.1/u.exe"}]})"},
                {"DOTS", R"({"id":"{..}","files":[{"url":"http://127.0.0.1/u.exe"}]})"},
                {"SLASH", R"({"id":"/etc/cron.d","files":[{"url":"http://127.0.0.1/u.exe"}]})"},
                {"DIRURL", R"({"id":"{D}","files":[{"url":"http://127.0.0.1/.."}]})"}});
    Products p;
    MessageSink sink;
    ASSERT_TRUE(CProduct::CreateUpdateProducts(&m_manager, p.list));
    ASSERT_EQ(p.names(), (std::vector<std::wstring>{L"SAFE"}));
    const std::wstring downloads = m_manager.downloadFolder + L"/";
    EXPECT_EQ(p.list[0]->m_packagePath.rfind(downloads, 0), 0u);
}

void writeInstalled(const QJsonArray& products)
{
    const QString folder = KnownFolders::commonAppData() + QLatin1String("/Melverin/zel2");
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/installed.json"),
                                   QJsonDocument(QJsonObject{{"products", products}}).toJson()));
}

QStringList conditionCalls()
{
    QFile log(KnownFolders::commonAppData() + QLatin1String("/Melverin/MvUpdateCondition/calls.log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The condition library is asked target by target until one holds.
TEST_F(CProductUpdateTest, ConditionsAreAskedPerTargetUntilOneHolds)
{
    QDir().mkpath(KnownFolders::commonAppData() + QLatin1String("/Melverin/MvUpdateCondition"));
    writeInstalled(QJsonArray{QJsonObject{{"identifier", "T1"}, {"productName", "One"}, {"release", "2015"}},
                              QJsonObject{{"identifier", "T2"}, {"productName", "Two"}, {"release", "2016"}},
                              QJsonObject{{"identifier", "T3"}, {"productName", "Three"}, {"release", "2017"}}});
    CProduct u(&m_manager, nullptr);
    u.m_isUpdate = true;
    EXPECT_TRUE(u.CheckCondition()) << "no conditions";
    u.m_conditions = LR"({"member":"release","op":">=","value":"2016"})";
    EXPECT_FALSE(u.CheckCondition()) << "conditions but no target";
    EXPECT_TRUE(conditionCalls().isEmpty()) << "the library was not asked";
    u.m_targetIds = {L"T1", L"T2", L"T3"};
    EXPECT_TRUE(u.CheckCondition());
    const QStringList calls = conditionCalls();
    ASSERT_EQ(calls.size(), 2) << calls.join('\n').toStdString();
    EXPECT_TRUE(calls[0].contains("\"One\"") && calls[0].endsWith("-> 0"));
    EXPECT_TRUE(calls[1].contains("\"Two\"") && calls[1].endsWith("-> 1"));
    u.m_targetIds = {L"T1", L"UNKNOWN"};
    EXPECT_FALSE(u.CheckCondition());
    u.m_conditions = L"{not json";
    u.m_targetIds = {L"T3"};
    EXPECT_FALSE(u.CheckCondition()) << "what the library cannot evaluate does not hold";
}

// Signs and runs packages for real: the package is a copy of a system
// program; its detached signature is made with openssl.
class CProductSignatureTest : public CProductUpdateTest {
protected:
    void SetUp() override
    {
        CProductUpdateTest::SetUp();
        m_certs = QStringLiteral(QUILLARY_DEV_CERT_DIR);
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", m_certs + QLatin1String("/ca.cert.pem"));
        config.sync();
        m_folder = TestEnv::root() + QLatin1String("/downloads/U1");
        QDir().mkpath(m_folder);
    }
    // A package that creates the file named by its argument.
    QString package(const QString& name, const char* program = "/usr/bin/touch")
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile::remove(path);
        QFile::remove(path + QLatin1String(".p7s"));
        EXPECT_TRUE(QFile::copy(QString::fromLatin1(program), path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
        return path;
    }
    bool sign(const QString& file, const QString& cert, const QString& key, const QString& chain)
    {
        QStringList args{"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", file, "-signer", cert,
                         "-inkey", key, "-outform", "DER", "-out", file + ".p7s"};
        if (!chain.isEmpty()) args << "-certfile" << chain;
        return TestEnv::run(QStringLiteral("openssl"), args).exitCode == 0;
    }
    bool signByVendor(const QString& file)
    {
        return sign(file, m_certs + "/codesign.cert.pem", m_certs + "/codesign.key.pem", m_certs + "/ca.cert.pem");
    }
    // A self-signed certificate that names the vendor but is not trusted.
    bool signByStranger(const QString& file)
    {
        const QString dir = TestEnv::root() + QLatin1String("/stranger");
        QDir().mkpath(dir);
        if (!QFile::exists(dir + "/cert.pem")
            && TestEnv::run(QStringLiteral("openssl"),
                            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                             dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj",
                             "/C=US/O=Melverin, Inc/CN=Melverin, Inc", "-addext", "extendedKeyUsage=codeSigning"})
                       .exitCode != 0)
            return false;
        return sign(file, dir + "/cert.pem", dir + "/key.pem", QString());
    }
    std::unique_ptr<CProduct> update(const QString& path)
    {
        auto p = std::make_unique<CProduct>(&m_manager, nullptr);
        p->m_isUpdate = true;
        p->m_localPackage = true;
        p->m_packagePath = ws(path);
        return p;
    }
    QString m_certs, m_folder;
};

TEST_F(CProductSignatureTest, ASignedUpdateRunsAndOthersAreRefusedWith577)
{
    MessageSink sink;
    const QString marker = TestEnv::root() + QLatin1String("/ran");
    struct Row {
        const char* name;
        std::function<bool(const QString&)> prepare;
        bool runs;
    };
    const std::vector<Row> rows = {
        {"signed by the vendor", [&](const QString& f) { return signByVendor(f); }, true},
        {"unsigned", [](const QString&) { return true; }, false},
        {"signed by a stranger", [&](const QString& f) { return signByStranger(f); }, false},
        {"changed after signing",
         [&](const QString& f) {
             if (!signByVendor(f)) return false;
             QFile file(f);
             if (!file.open(QIODevice::Append)) return false;
             file.write("tail");
             return true;
         },
         false},
        {"a signature of another file",
         [&](const QString& f) {
             const QString other = package(QStringLiteral("other.exe"), "/usr/bin/true");
             return signByVendor(other) && QFile::copy(other + ".p7s", f + ".p7s");
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QFile::remove(marker);
        const QString path = package(QStringLiteral("update.exe"));
        ASSERT_TRUE(r.prepare(path));
        auto p = update(path);
        const uint32_t result = p->RunCheckedPackage({ws(marker)});
        if (r.runs) {
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(QFile::exists(marker));
        } else {
            EXPECT_EQ(result, 577u);
            EXPECT_EQ(p->m_installResult, 577u);
            EXPECT_FALSE(QFile::exists(marker)) << "nothing ran";
            EXPECT_TRUE(QFile::exists(path)) << "a refused package stays where it is";
        }
    }
    auto missing = update(m_folder + QLatin1String("/absent.exe"));
    EXPECT_EQ(missing->CheckSignature(), 2u);
    EXPECT_EQ(missing->RunCheckedPackage({}), 577u);
}

// What runs is the file that was checked, whatever lies at its path by then.
TEST_F(CProductSignatureTest, TheCheckedFileIsTheFileRun)
{
    const QString marker = TestEnv::root() + QLatin1String("/checked-ran");
    const QString path = package(QStringLiteral("update.exe"));
    ASSERT_TRUE(signByVendor(path));
    auto p = update(path);
    ProgramFile opened;
    ASSERT_EQ(p->CheckSignature(opened), 0u);
    ASSERT_TRUE(opened.isOpen());
    // Swapped after the check: an unsigned program that would make a folder.
    const QString swap = package(QStringLiteral("swap.exe"), "/usr/bin/mkdir");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(swap, path));
    const ProcessLauncher::Result r = ProcessLauncher::run(opened, {marker}, nullptr);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(QFileInfo(marker).isFile()) << "the checked program ran, not the swapped one";
    EXPECT_EQ(p->RunCheckedPackage({ws(marker + "2")}), 577u) << "the swapped file fails its own check";
    EXPECT_FALSE(QFileInfo::exists(marker + "2"));
}

// Every package that will run is checked, not only updates.
TEST_F(CProductSignatureTest, SectionProductsAreCheckedToo)
{
    MessageSink sink;
    const QString path = package(QStringLiteral("product.exe"));
    CProduct p(&m_manager, nullptr);
    p.m_localPackage = true;
    p.m_packagePath = ws(path);
    EXPECT_NE(p.CheckSignature(), 0u);
    ASSERT_TRUE(signByVendor(path));
    EXPECT_EQ(p.CheckSignature(), 0u);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOther);
    EXPECT_EQ(p.CheckSignature(), 5u) << "a package others may change is not run";
}

}  // namespace
