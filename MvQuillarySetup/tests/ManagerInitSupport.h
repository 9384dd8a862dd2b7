#pragma once

// A setup for the setup manager's initialisation tests: a folder with a
// setup INI (the source root and setup folder), a local folder, a parsed
// command line, a setup context and an INI reader bound to it.

#include "MessageSink.h"
#include "StateTestSupport.h"

#include "manager/CSetupManager.h"

#include <memory>

struct InitSetup {
    InitSetup(const QString& name, const QString& ini, const std::wstring& commandLine = L"/I setup")
        : folder(TestEnv::root() + QLatin1Char('/') + name)
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + QLatin1String("/local"));
        TestEnv::writeFile(folder + QLatin1String("/setup.ini"), ini.toUtf8());
        CIniReader::clearSectionCacheForTests();
        cmd.Parse(commandLine);
        context.commandLine = &cmd;
        context.setupFileName = L"setup.exe";
        context.setupFolder = context.sourceFolder = context.resourceHomeFolder = ws(folder + QLatin1Char('/'));
        context.localFolder = ws(folder + QLatin1String("/local/"));
        context.uiLanguage = L"en-us";
        reader.setRetryDelayMs(1);
        readerOk = reader.Initialize(&context);
        manager = std::make_unique<CSetupManager>(&context, &reader);
        deps = std::make_unique<CDependencyManager>(manager.get());
    }
    QString folder;
    CmdLineInfo cmd;
    CSetupContext context;
    CIniReader reader;
    bool readerOk = false;
    std::unique_ptr<CSetupManager> manager;
    std::unique_ptr<CDependencyManager> deps;
};

// A product section over one of the fixture's packages (absolute path).
inline QString productSection(const QString& name, const QString& package, const QString& extra = QString())
{
    return QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%2\r\nACTION=INSTALL\r\n%3")
        .arg(name, fixtureFolder() + QLatin1Char('/') + package, extra);
}

// The message ids a sink received, in order.
inline std::vector<unsigned> messageIds(const MessageSink& sink)
{
    std::vector<unsigned> ids;
    for (const auto& m : sink.received()) ids.push_back(m.id);
    return ids;
}
