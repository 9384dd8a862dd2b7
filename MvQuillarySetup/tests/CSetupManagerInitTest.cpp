#include "ManagerInitSupport.h"

#include "manager/CDriveSpaceManager.h"
#include "registry/CRegistry.h"
#include "util/PathUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

using S = Setup::tagINSTALLSTATE;

std::string narrow(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

struct InitRow {
    const char* name;
    QString ini;
    std::wstring commandLine;
    int systemPlatform;                              // 2 or 3
    std::function<void(const QString& folder)> prepare;  // files beside the setup INI
    bool ok;
    unsigned result;
    std::vector<unsigned> messages;  // ids the user is shown, in order
    std::function<void(InitSetup&)> check;
};

const QString kPre = QStringLiteral("prereq/prereq.msi");
const QString kShared = QStringLiteral("shared/shared.msi");

void makeFolder(const QString& folder, const char* sub)
{
    QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
    TestEnv::writeFile(folder + QLatin1Char('/') + QLatin1String(sub) + QLatin1String("/readme.txt"), "x\n");
}

void runRow(const InitRow& row, int index)
{
    SCOPED_TRACE(row.name);
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    clearInstalled();
    CSetupManager::OverrideSystemPlatform(row.systemPlatform);
    const QString name = QStringLiteral("init-%1").arg(index);
    InitSetup setup(name, row.ini, row.commandLine);
    if (row.prepare) row.prepare(setup.folder);  // files beside the setup INI
    ASSERT_TRUE(setup.readerOk);
    EXPECT_EQ(setup.manager->Initialize(), row.ok);
    EXPECT_EQ(setup.manager->GetResult(), row.result);
    EXPECT_EQ(messageIds(sink), row.messages) << [&] {
        std::string texts;
        for (const auto& m : sink.received()) texts += narrow(m.message.text) + " | ";
        return texts;
    }();
    if (row.check) row.check(setup);
    CSetupManager::OverrideSystemPlatform(0);
}

}  // namespace

// Setup INIs over packages that wixl builds, to the manager's state after
// initialisation: SETUP keys, paths, languages, platform decisions (with
// their results and messages), evaluation and primary packages, the
// deployment layout, media records and the setup mode's product list.
TEST(CSetupManagerInitTest, SetupInisGiveTheManagersState)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString app = productSection(QStringLiteral("APP"), kPre);
    const QString seq = QStringLiteral("EXE_SEQUENCE=APP\r\n");
    const std::vector<InitRow> rows = {
        {"the SETUP keys", QStringLiteral("[SETUP]\r\nTITLE=\\Suite Title\r\nSETUP_CODE=SC1\r\nZEL2={0A11F0C1-0000-4000-8000-0000000000AA}\r\n"
                                          "REBOOT_MODE=FORCE\r\nPATH_LENGTH=42\r\nREQUIRE_ADMIN_PRIV=NO\r\nSUPPORT_LINK=http://127.0.0.1/support\r\n"
                                          "EULA_LINK=eula.html\r\nUI_MODE=NOUI\r\nDEPLOYMENT_MODE=FULL\r\nCREATE_DESKTOP_SHORTCUT=NO\r\n"
                                          "LOG=/nonexistent/logs\r\n")
                                          + seq + app,
         L"/I setup /MsiLog /OemPreinstall /Script", 3, nullptr, true, 0, {},
         [](InitSetup& s) {
             CSetupManager& m = *s.manager;
             EXPECT_EQ(m.GetTitle(), L"Suite Title");
             EXPECT_EQ(m.GetRebootMode(), 2);
             EXPECT_EQ(m.GetPathLength(), 42);
             EXPECT_FALSE(m.RequiresAdmin());
             EXPECT_EQ(m.GetLink(L"SUPPORT_LINK"), L"http://127.0.0.1/support");
             EXPECT_EQ(m.GetLink(L"EULA_LINK"), L"eula.html");
             EXPECT_EQ(m.GetUiMode(), 1);
             EXPECT_EQ(m.GetDeploymentMode(), 2);
             EXPECT_FALSE(m.CreatesDesktopShortcut());
             EXPECT_EQ(m.GetLogFolder(), L"/nonexistent/logs");
             EXPECT_EQ(m.GetMsiLogModeFlags(), 4096u + 8192u);
             EXPECT_EQ(m.GetSetupMode(), 1);
             EXPECT_EQ(m.GetPlatform(), 3);
             EXPECT_FALSE(m.IsFromDeployment());
             // The launch-mode properties of the setup.
             const auto globals = m.GetGlobalMsiProperties();
             EXPECT_EQ(globals.at(L"MLVN_LAUNCH_MODE"), L"STANDALONE");
             EXPECT_EQ(globals.at(L"MLVN_OEMPREINSTALL"), L"1");
             EXPECT_EQ(globals.at(L"MLVN_RUNNING_FROM_ADMIN"), L"FALSE");
             EXPECT_EQ(globals.at(L"MUILANG"), L"en-us");
             ASSERT_NE(m.FindProduct(L"APP"), nullptr);
         }},
        {"install and content paths", QStringLiteral("[SETUP]\r\nINSTALL_PATH=%ProgramFiles%\\Suite\r\nCONTENTLOCATION=/srv/content\r\n") + seq + app,
         L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) {
             std::wstring expected = L"%ProgramFiles%\\Suite";
             PathUtil::ExpandEnvString(expected);
             EXPECT_EQ(s.manager->GetInstallPath(), expected);
             EXPECT_EQ(s.manager->GetInstallPath().find(L'%'), std::wstring::npos);
             EXPECT_EQ(s.manager->GetContentPath(), L"/srv/content");  // absolute: as written
         }},
        {"the language lists from the INI", QStringLiteral("[SETUP]\r\nSETUP_LANGUAGES=de-DE; en-us\r\nDEFAULTMEDIALANGUAGE=fr-fr\r\n") + seq + app,
         L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) {
             for (int i = 0; i < 4; ++i)
                 EXPECT_EQ(s.manager->GetLanguageList(i), (std::vector<std::wstring>{L"de-de", L"en-us"}));
             EXPECT_EQ(s.manager->GetSelectedLanguage(), L"de-de");
             EXPECT_EQ(s.manager->GetDefaultMediaLanguage(), L"fr-fr");
             EXPECT_EQ(s.manager->GetGlobalMsiProperties().at(L"MUILANG"), L"de-de");
         }},
        {"no SETUP_LANGUAGES: the UI language", QStringLiteral("[SETUP]\r\n") + seq + app, L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) { EXPECT_EQ(s.manager->GetLanguageList(3), std::vector<std::wstring>{L"en-us"}); }},
        {"x64 on a 32-bit system", QStringLiteral("[SETUP]\r\nPLATFORM=x64\r\nSETUP_TYPE=1\r\n") + seq + app, L"/I setup", 2,
         [](const QString& f) { makeFolder(f, "x64"); }, false, 1633, {89}, nullptr},
        {"x86 on a 64-bit system", QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\nSETUP_TYPE=1\r\n") + seq + app, L"/I setup", 3,
         [](const QString& f) { makeFolder(f, "x86"); }, false, 1633, {279}, nullptr},
        {"x64 without its platform folder", QStringLiteral("[SETUP]\r\nPLATFORM=x64\r\nSETUP_TYPE=1\r\n") + seq + app, L"/I setup",
         3, nullptr, false, 1633, {279}, nullptr},
        {"x64 with its platform folder", QStringLiteral("[SETUP]\r\nPLATFORM=x64\r\nSETUP_TYPE=1\r\n") + seq + app, L"/I setup", 3,
         [](const QString& f) { makeFolder(f, "x64"); }, true, 0, {}, nullptr},
        {"only an x64 folder and no platform on a 32-bit system", QStringLiteral("[SETUP]\r\n") + seq + app, L"/I setup", 2,
         [](const QString& f) { makeFolder(f, "x64"); }, true, 0, {},
         [](InitSetup& s) {
             EXPECT_EQ(s.manager->GetDeploymentPlatform(), 2);
             EXPECT_EQ(s.manager->GetPlatform(), 2);
             EXPECT_EQ(s.manager->GetSystemPlatform(), 2);
         }},
        {"an unsupported install becomes a deployment", QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\n") + seq + app, L"/I setup", 3,
         nullptr, true, 0, {},
         [](InitSetup& s) {
             EXPECT_EQ(s.manager->GetSetupMode(), 4);
             EXPECT_EQ(s.manager->GetLaunchMode(), L"MINIMAL_DEPLOYMENT");
             EXPECT_EQ(s.manager->GetGlobalMsiProperties().at(L"MLVN_LAUNCH_MODE"), L"MINIMAL_DEPLOYMENT");
             EXPECT_NE(s.manager->FindProduct(L"APP"), nullptr);
         }},
        {"a full deployment", QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\nDEPLOYMENT_MODE=FULL\r\n") + seq + app, L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) { EXPECT_EQ(s.manager->GetLaunchMode(), L"DEPLOYMENT"); }},
        {"the evaluation package is copied and opened", QStringLiteral("[SETUP]\r\nEVALMSI=eval/eval.msi\r\n") + seq + app,
         L"/I setup", 3,
         [](const QString& f) {
             QDir().mkpath(f + QLatin1String("/eval"));
             QFile::copy(fixtureFolder() + QLatin1String("/prereq/prereq.msi"), f + QLatin1String("/eval/eval.msi"));
         },
         true, 0, {},
         [](InitSetup& s) {
             EXPECT_EQ(s.manager->GetEvalMsiPath(), ws(s.folder + QLatin1String("/local/eval/eval.msi")));
             EXPECT_TRUE(QFileInfo::exists(s.folder + QLatin1String("/local/eval/eval.msi")));
             EXPECT_NE(s.manager->GetEvalDatabase(), 0u);
             // The launch mode went into the evaluation package too.
             EXPECT_EQ(s.manager->GetProperty(L"MLVN_LAUNCH_MODE"), L"STANDALONE");
         }},
        {"a missing evaluation package", QStringLiteral("[SETUP]\r\nEVALMSI=eval/none.msi\r\n") + seq + app, L"/I setup", 3,
         nullptr, false, 0, {2}, nullptr},
        {"an evaluation package that leaves the folder", QStringLiteral("[SETUP]\r\nEVALMSI=../eval.msi\r\n") + seq + app,
         L"/I setup", 3, nullptr, false, 0, {87}, nullptr},
        {"a deployment's transform that is missing",
         QStringLiteral("[SETUP]\r\nEVALMSI=eval.msi\r\nDEPLOYMENT_NAME=ABC\r\nEXE_SET=APP\r\n") + app, L"/I setup", 3,
         [](const QString& f) {
             QFile::copy(fixtureFolder() + QLatin1String("/prereq/prereq.msi"), f + QLatin1String("/eval.msi"));
             QDir().mkpath(f + QLatin1String("/local"));
             TestEnv::writeFile(f + QLatin1String("/local/Imgx64.ini"), "[SETUP]\r\nEXE_SET=APP\r\n");
         },
         false, 0, {110},
         [](InitSetup& s) {
             EXPECT_EQ(CSetupManager::DeploymentTransformPath(s.manager->GetEvalMsiPath(), L"ABC"),
                       ws(s.folder + QLatin1String("/local/eval-ABC.mst")));
             EXPECT_EQ(CSetupManager::DeploymentTransformPath(L"C:\\Local\\eval.msi", L"ABC"), L"C:\\Local\\eval-ABC.mst");
             EXPECT_EQ(CSetupManager::DeploymentTransformPath(L"/srv/v1.2/eval", L"ABC"), L"/srv/v1.2/eval-ABC.mst");
         }},
        {"the task checks from PRIMARY_MSI_PROPERTIES",
         QStringLiteral("[SETUP]\r\n") + seq + app + QStringLiteral("[PRIMARY_MSI_PROPERTIES]\r\nPLNTTASKCHECKS=notepad.exe;calc.exe\r\n"),
         L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) { EXPECT_EQ(s.manager->GetProcessCheckList(), L"notepad.exe;calc.exe"); }},
        {"the task checks from the primary package", QStringLiteral("[SETUP]\r\nPRIMARY_MSI=primary/%platform%.msi\r\n") + seq + app,
         L"/I setup", 3,
         [](const QString& f) {
             QDir().mkpath(f + QLatin1String("/primary"));
             const QString copy = f + QLatin1String("/primary/x64.msi");
             QFile::copy(fixtureFolder() + QLatin1String("/shared/shared.msi"), copy);
             QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
             TestEnv::run(QStringLiteral("msibuild"),
                          {copy, QStringLiteral("-q"),
                           QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES ('PLNTTASKCHECKS','suite.exe;helper.exe')")});
         },
         true, 0, {},
         [](InitSetup& s) {
             EXPECT_EQ(s.manager->GetPrimaryMsiPath(), L"primary/x64.msi");
             EXPECT_EQ(s.manager->GetProcessCheckList(), L"suite.exe;helper.exe");
             EXPECT_FALSE(s.manager->GetLanguage().empty());
         }},
        {"a primary package that cannot be opened", QStringLiteral("[SETUP]\r\nPRIMARY_MSI=none.msi\r\n") + seq + app, L"/I setup",
         3, nullptr, false, 0, {110}, nullptr},
        {"a deployment: image folder, its INIs and EXE_SET",
         QStringLiteral("[SETUP]\r\nDEPLOYMENT_NAME=ABC\r\nDEPLOYMENT_PLATFORM=x64\r\nEXE_SEQUENCE=OTHER;APP\r\n") + app + productSection(QStringLiteral("OTHER"), kShared), L"/I setup", 3,
         [](const QString& f) {
             const QString img = QFileInfo(f).absolutePath() + QLatin1String("/Img");
             QDir(img).removeRecursively();
             QDir().mkpath(img);
             TestEnv::writeFile(img + QLatin1String("/abc.ini"), "[SETUP]\r\nDEPLOYMENT_NAME=ABC\r\nDEPLOYMENT_PLATFORM=X64\r\n");
             TestEnv::writeFile(img + QLatin1String("/unnamed.ini"), "[SETUP]\r\nDEPLOYMENT_PLATFORM=x86\r\n");
             TestEnv::writeFile(img + QLatin1String("/notes.txt"), "[SETUP]\r\nDEPLOYMENT_NAME=X\r\n");
             QDir().mkpath(f + QLatin1String("/local"));
             TestEnv::writeFile(f + QLatin1String("/local/Imgx64.ini"), "[SETUP]\r\nEXE_SET=APP\r\n");
         },
         // The products' configuration transforms are looked for in the
         // image folder (none is there: reported, the product still made).
         true, 0, {110},
         [](InitSetup& s) {
             CSetupManager& m = *s.manager;
             const QString parent = QFileInfo(s.folder).absolutePath();
             EXPECT_TRUE(m.IsFromDeployment());
             EXPECT_EQ(m.GetDeploymentName(), L"ABC");
             EXPECT_EQ(m.GetDeploymentFolder(), ws(parent));
             EXPECT_EQ(m.GetDeploymentImageFolder(), ws(parent + QLatin1String("/Img")));
             EXPECT_EQ(m.GetDeploymentIniFiles(), std::vector<std::wstring>{ws(parent + QLatin1String("/Img/abc.ini"))});
             EXPECT_EQ(m.GetDeploymentIniName(), L"Imgx64");
             EXPECT_EQ(m.GetSequenceProducts(), std::vector<std::wstring>{L"APP"});
             EXPECT_EQ(m.GetPlatform(), 3);
             EXPECT_EQ(m.GetGlobalMsiProperties().at(L"MLVN_RUNNING_FROM_ADMIN"), L"TRUE");
             EXPECT_FALSE(m.HasNoDeploymentForPlatform(0));
             EXPECT_FALSE(m.HasNoDeploymentForPlatform(3));
             EXPECT_TRUE(m.HasNoDeploymentForPlatform(2));
             EXPECT_FALSE(m.HasNoDeploymentForPlatform(5));
             EXPECT_NE(m.FindProduct(L"APP"), nullptr);
             EXPECT_EQ(m.FindProduct(L"OTHER"), nullptr);  // not in the deployment's EXE_SET
             QDir(parent + QLatin1String("/Img")).removeRecursively();
         }},
        {"a web install without a root URL", QStringLiteral("[SETUP]\r\nWEB=YES\r\n") + seq + app, L"/I setup", 3, nullptr, false, 0,
         {}, nullptr},
        {"media without disk prompts", QStringLiteral("[SETUP]\r\nTITLE=\\Media Suite\r\n") + seq + app, L"/I setup /Media", 3,
         nullptr, true, 0, {},
         [](InitSetup& s) {
             const std::vector<MediaData> media = s.manager->GetMediaList();
             ASSERT_EQ(media.size(), 1u);
             EXPECT_EQ(media[0].DiskPrompt.rfind(L"Media Suite ", 0), 0u) << narrow(media[0].DiskPrompt);
         }},
        {"media of a removable drive", QStringLiteral("[SETUP]\r\nTITLE=\\Media Suite\r\nUSE_REMOVABLE_DRIVE=yes\r\n") + seq + app,
         L"/I setup /Media", 3, nullptr, true, 0, {},
         [](InitSetup& s) {
             ASSERT_EQ(s.manager->GetMediaList().size(), 1u);
             EXPECT_EQ(s.manager->GetMediaList()[0].DiskPrompt, L"Media Suite\\USB");
         }},
        {"a product list that cannot be made", QStringLiteral("[SETUP]\r\n") + seq + productSection(QStringLiteral("APP"), QStringLiteral("missing/none.msi")),
         L"/I setup", 3, nullptr, false, 1603, {110},
         [](InitSetup& s) { EXPECT_EQ(s.manager->FindProduct(L"APP"), nullptr); }},
        {"a blocked product's critical alert",
         QStringLiteral("[SETUP]\r\n") + seq
             + productSection(QStringLiteral("APP"), kPre, QStringLiteral("BLOCKING_PRODUCTS={0A11F0C1-0009-4000-8000-000000000001}\r\nALERT_URL=http://127.0.0.1/alert\r\n")),
         L"/I setup", 3, [](const QString&) { seedInstalled(QStringLiteral("{0A11F0C1-0009-4000-8000-000000000001}"), QStringLiteral("1.0")); },
         false, 0, {0},
         [](InitSetup& s) {
             CProduct* p = s.manager->FindProduct(L"APP");
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->GetInstallState(), S::INSTALLSTATE_BLOCKED);
             EXPECT_EQ(p->GetInstallAction(), S::INSTALLSTATE_CANT_INSTALL);
             EXPECT_FALSE(p->GetMessageW(128).empty());
         }},
        {"a blocked product whose failure is ignored",
         QStringLiteral("[SETUP]\r\n") + seq
             + productSection(QStringLiteral("APP"), kPre, QStringLiteral("BLOCKING_PRODUCTS={0A11F0C1-0009-4000-8000-000000000001}\r\nIGNORE_FAILURE=YES\r\n")),
         L"/I setup", 3, [](const QString&) { seedInstalled(QStringLiteral("{0A11F0C1-0009-4000-8000-000000000001}"), QStringLiteral("1.0")); },
         true, 0, {}, nullptr},
        {"a product of the other install type is not offered",
         QStringLiteral("[SETUP]\r\nEXE_SEQUENCE=APP;TOOL\r\n") + app + productSection(QStringLiteral("TOOL"), kShared, QStringLiteral("INSTALL_TYPE=4\r\n")),
         L"/I setup", 3, nullptr, true, 0, {},
         [](InitSetup& s) {
             EXPECT_NE(s.manager->FindProduct(L"APP"), nullptr);
             EXPECT_EQ(s.manager->FindProduct(L"TOOL"), nullptr);
         }},
    };
    for (size_t i = 0; i < rows.size(); ++i) runRow(rows[i], int(i));
}

// A web install needs its root URL: without one the caller is told
// (DLG_DOWNLOAD_LOSTCONNECTION) and initialisation fails before any product
// is made; with one, the web part's start decides.
TEST(CSetupManagerInitTest, AWebInstallStartsOnlyWithItsRootUrl)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    const QString ini = QStringLiteral("[SETUP]\r\nWEB=YES\r\nEXE_SEQUENCE=APP\r\n") + productSection(QStringLiteral("APP"), kPre);
    {
        InitSetup setup(QStringLiteral("init-web-1"), ini);
        std::vector<int> notified;
        setup.manager->SetMessageHandler([&](int message, int, int preset) {
            notified.push_back(message);
            return preset;
        });
        EXPECT_TRUE(setup.manager->IsWebInstall());
        EXPECT_FALSE(setup.manager->Initialize());
        EXPECT_EQ(notified, std::vector<int>{Setup::DLG_DOWNLOAD_LOSTCONNECTION});
        EXPECT_EQ(setup.manager->FindProduct(L"APP"), nullptr);
    }
    for (bool started : {false, true}) {
        InitSetup setup(QStringLiteral("init-web-2"), ini);
        setup.manager->SetRootUrl(L"http://127.0.0.1:9/setup/");
        setup.manager->SetRootUrl(L"");  // an empty URL changes nothing
        EXPECT_EQ(setup.manager->GetRootUrl(), L"http://127.0.0.1:9/setup/");
        int calls = 0;
        setup.manager->SetWebInstallStart([&](CSetupManager&) {
            ++calls;
            return started;
        });
        EXPECT_EQ(setup.manager->Initialize(), started);
        EXPECT_EQ(calls, 1);
    }
}

// A restart left pending by Windows Update is a RebootRequired key with a
// value; the key alone is none.
TEST(CSetupManagerInitTest, APendingWindowsUpdateRestartIsAKeyWithAValue)
{
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
    EXPECT_FALSE(IsWindowsUpdateRebootPending());
    CRegistry reg;
    ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | KEY_WOW64_64KEY), 0u);
    EXPECT_FALSE(IsWindowsUpdateRebootPending());
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | KEY_WOW64_64KEY));
    ASSERT_EQ(reg.SetIntValue(L"{0A11F0C1-0000-4000-8000-000000000001}", 1u), 0u);
    reg.Close();
    EXPECT_TRUE(IsWindowsUpdateRebootPending());
    // The 32-bit view is not the one asked.
    CRegistry other;
    EXPECT_FALSE(other.Open(HKEY_LOCAL_MACHINE, key, KEY_READ));
}

// The API's disk-cost read rebuilds the installation list and counts it.
TEST(CSetupManagerInitTest, TheDiskCostReadCountsTheCurrentList)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MessageSink sink;
    clearInstalled();
    InitSetup setup(QStringLiteral("init-diskcost"), QStringLiteral("[SETUP]\r\nEXE_SEQUENCE=APP\r\n") + productSection(QStringLiteral("APP"), kPre));
    EXPECT_EQ(setup.manager->GetDiskCost(), nullptr);  // no table registered
    ASSERT_TRUE(setup.manager->Initialize());
    CDriveSpaceManager drives(setup.manager.get(), [](const std::wstring&, int64_t& total, int64_t& free) {
        total = free = int64_t(1) << 40;
        return true;
    });
    EXPECT_EQ(setup.manager->GetDiskCost(), &drives);
    EXPECT_EQ(setup.manager->installationList().size(), 1u);
    std::vector<std::wstring> skipped{L"x"};
    EXPECT_TRUE(setup.manager->GetSkippedUpdateIds(skipped));
    EXPECT_TRUE(skipped.empty());
    EXPECT_FALSE(setup.manager->IsAborted());
}

// The image folder's deployment INIs are read only from regular files of a
// bounded size: a FIFO, a link or an oversized file there is left out and
// never blocks the setup.
TEST(CSetupManagerInitTest, OnlyPlainDeploymentInisAreListed)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MessageSink sink;
    const QString named = QStringLiteral("[SETUP]\r\nDEPLOYMENT_NAME=ABC\r\nDEPLOYMENT_PLATFORM=x64\r\n");
    InitSetup setup(QStringLiteral("init-img/src"), QStringLiteral("[SETUP]\r\nTITLE=\\T\r\n"));
    const QString img = TestEnv::root() + QLatin1String("/init-img/src/Img");
    QDir().mkpath(img);
    TestEnv::writeFile(img + QLatin1String("/abc.ini"), named.toUtf8());
    TestEnv::writeFile(TestEnv::root() + QLatin1String("/elsewhere.ini"), named.toUtf8());
    ASSERT_EQ(::mkfifo(QFile::encodeName(img + QLatin1String("/fifo.ini")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(TestEnv::root() + QLatin1String("/elsewhere.ini"), img + QLatin1String("/link.ini")));
    TestEnv::writeFile(img + QLatin1String("/big.ini"), named.toUtf8() + QByteArray(2 << 20, ';'));
    TestEnv::writeFile(img + QLatin1String("/unnamed.ini"), "[SETUP]\r\nDEPLOYMENT_PLATFORM=x64\r\n");
    const std::vector<std::wstring>& found = setup.manager->FindDeploymentIniFiles(ws(TestEnv::root() + QLatin1String("/init-img/src")));
    EXPECT_EQ(found, std::vector<std::wstring>{ws(img + QLatin1String("/abc.ini"))});
    EXPECT_EQ(CSetupManager::ReadDeploymentName(ws(img + QLatin1String("/fifo.ini"))), L"");
    EXPECT_EQ(CSetupManager::ReadDeploymentName(ws(img + QLatin1String("/link.ini"))), L"");
    EXPECT_EQ(CSetupManager::ReadDeploymentPlatform(ws(img + QLatin1String("/abc.ini"))), 3);
    EXPECT_EQ(CSetupManager::ReadDeploymentPlatform(ws(img + QLatin1String("/fifo.ini"))), 2);
}
