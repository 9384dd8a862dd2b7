#pragma once

// What the product tests share: a setup manager with settable values, the
// fixture setup built once per test process, and a reader bound to a setup
// INI.

#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"
#include "product/CProduct.h"
#include "product/ISetupManager.h"

#include "TestEnv.h"
#include "fixtures/SetupFixtures.h"

#include <QDir>
#include <QMap>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Getters read the fields at the time of the call, so a test can change a value between two steps
// on the same manager.
struct TestSetupManager : ISetupManager {
    int mode = 1;
    int platform = 2;
    int deploymentPlatform = 2;
    bool web = false;
    bool fromMedia = false;
    bool removable = false;
    bool os64 = false;
    std::wstring language = L"en-us";
    std::wstring uiLanguage = L"en-us";
    std::vector<std::wstring> selected;
    std::wstring defaultMediaLanguage;
    std::wstring sourceRoot, setupPath, localPath, webFolder, imageFolder, evalMsi, deploymentName;
    std::wstring commandLineProductCode;
    std::map<std::wstring, std::wstring> commandLineProperties;
    std::map<std::wstring, std::wstring> globals;
    std::vector<MediaData> media;
    // Holds plain pointers that the manager never deletes; the test owns the products and must
    // keep them alive while lookups can return them.
    std::map<std::wstring, CProduct*> products;

    int GetSetupMode() const override { return mode; }
    int GetPlatform() const override { return platform; }
    int GetDeploymentPlatform() const override { return deploymentPlatform; }
    bool Is64BitOS() const override { return os64; }
    bool IsWebInstall() const override { return web; }
    bool IsFromMedia() const override { return fromMedia; }
    bool UseRemovableDrive() const override { return removable; }
    std::wstring GetLanguage() const override { return language; }
    std::wstring GetSetupUiLanguage() const override { return uiLanguage; }
    std::vector<std::wstring> GetSelectedLanguages() const override { return selected; }
    std::wstring GetDefaultMediaLanguage() const override { return defaultMediaLanguage; }
    std::wstring GetSourceRoot() const override { return sourceRoot; }
    std::wstring GetSetupPath() const override { return setupPath; }
    std::wstring GetLocalSetupPath() const override { return localPath; }
    std::wstring GetWebInstallFolder() const override { return webFolder; }
    std::wstring GetDeploymentImageFolder() const override { return imageFolder; }
    std::wstring GetEvalMsiPath() const override { return evalMsi; }
    std::wstring GetDeploymentName() const override { return deploymentName; }
    std::wstring GetCommandLineProductCode() const override { return commandLineProductCode; }
    std::wstring GetCommandLineProperty(const std::wstring& name) const override
    {
        // A name that was not set yields an empty string, the same answer as a property set to
        // empty.
        auto it = commandLineProperties.find(name);
        return it == commandLineProperties.end() ? std::wstring() : it->second;
    }
    std::map<std::wstring, std::wstring> GetGlobalMsiProperties() const override { return globals; }
    std::vector<MediaData> GetMediaList() const override { return media; }
    CProduct* FindProduct(const std::wstring& name) override
    {
        auto it = products.find(name);
        return it == products.end() ? nullptr : it->second;
    }
};

// A setup INI reader bound to <folder>/setup.ini, with the folder as setup,
// source and resource folder.
class BoundReader {
public:
    // The context must be complete before Initialize gets its address, and ok() must be checked
    // before the reader is used, since a constructor can't return the failure.
    explicit BoundReader(const QString& folder)
    {
        CIniReader::clearSectionCacheForTests();
        m_cmd.Parse(L"/I setup");
        m_ctx.commandLine = &m_cmd;
        m_ctx.setupFileName = L"setup.exe";
        // Folder values end in a slash: for /tmp/s these three become /tmp/s/ and the local folder
        // /tmp/s/local/.
        m_ctx.setupFolder = m_ctx.sourceFolder = m_ctx.resourceHomeFolder = (folder + QLatin1Char('/')).toStdWString();
        m_ctx.localFolder = (folder + QLatin1String("/local/")).toStdWString();
        m_reader.setRetryDelayMs(1);
        m_ok = m_reader.Initialize(&m_ctx);
    }
    bool ok() const { return m_ok; }
    CIniReader* reader() { return &m_reader; }

private:
    // The context points at m_cmd and Initialize receives the address of m_ctx, so both are
    // declared before m_reader and destroyed after it.
    CmdLineInfo m_cmd;
    CSetupContext m_ctx;
    CIniReader m_reader;
    bool m_ok = false;
};

// The fixture setup, built once per test process.
inline const QString& fixtureFolder()
{
    static QString folder;
    static QString error;
    // The path is stored only after a successful build. A failed build therefore returns an empty
    // string, and the next call tries again.
    if (folder.isEmpty()) {
        const QString f = TestEnv::root() + QLatin1String("/fixture-setup");
        if (SetupFixtures::build(f, &error)) folder = f;
    }
    return folder;
}

// "msiinfo export" of a table as name -> rest of the row (first column the key).
inline QMap<QString, QStringList> exportRows(const QString& package, const QString& table)
{
    QMap<QString, QStringList> rows;
    const TestEnv::ProcessResult r = TestEnv::run(QStringLiteral("msiinfo"), {QStringLiteral("export"), package, table});
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1String("\r\n"), Qt::SkipEmptyParts);
    // The first three lines of an export are column names, column types and the table line, so
    // data starts at index 3. A row "A, tab, B, tab, C" becomes A -> [B, C]; rows that share a
    // first column overwrite each other, leaving the last. An export without output gives an empty
    // map.
    for (int i = 3; i < lines.size(); ++i) {
        QStringList cells = lines[i].split(QLatin1Char('\t'));
        const QString key = cells.takeFirst();
        rows.insert(key, cells);
    }
    return rows;
}

inline std::wstring ws(const QString& s) { return s.toStdWString(); }
