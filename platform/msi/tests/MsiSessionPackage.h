#pragma once

// The demo package made ready for sessions: the engine's preparation table
// MlvnExecuteSequence (the costing actions and custom actions: one setting
// a property, one setting a directory, one that would run a program) and a
// folder below INSTALLDIR. Shared by the session layer's tests and the
// setup engine's.

#include "MsiTestPackage.h"

namespace MsiSessionPackage {

inline QString build(const QString& folder, QString* error = nullptr, const QString& installDirAction = QStringLiteral("[APPS_FOLDER]Demo"))
{
    const QString msi = MsiTestPackage::buildDemo(folder, error);
    if (msi.isEmpty()) return msi;
    using MsiTestPackage::writeIdt;
    writeIdt(folder + QLatin1String("/CustomAction.idt"),
             {QStringLiteral("Action\tType\tSource\tTarget"), QStringLiteral("s72\ti2\tS72\tS255"),
              QStringLiteral("CustomAction\tAction"), QStringLiteral("SetGreeting\t51\tGREETING\tHello [ProductName]"),
              QStringLiteral("SetInstallDir\t35\tINSTALLDIR\t") + installDirAction,
              QStringLiteral("RunTool\t34\tINSTALLDIR\tmarker-tool.exe")});
    writeIdt(folder + QLatin1String("/MlvnExecuteSequence.idt"),
             {QStringLiteral("Action\tCondition\tSequence"), QStringLiteral("s72\tS255\tI2"),
              QStringLiteral("MlvnExecuteSequence\tAction"), QStringLiteral("SetGreeting\t\t50"),
              QStringLiteral("CostInitialize\t\t100"), QStringLiteral("FileCost\t\t200"),
              QStringLiteral("CostFinalize\t\t300"), QStringLiteral("SetInstallDir\tNOT Installed\t400"),
              QStringLiteral("RunTool\t\t500"), QStringLiteral("InstallFiles\t\t600")});
    QString err;
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {msi, QStringLiteral("-i"), folder + QLatin1String("/CustomAction.idt"), QStringLiteral("-i"),
                          folder + QLatin1String("/MlvnExecuteSequence.idt"), QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Directory` (`Directory`,`Directory_Parent`,`DefaultDir`) "
                                         "VALUES ('DataDir','INSTALLDIR','data|Data Files:srcdata')")},
                         &err);
    if (!err.isEmpty()) {
        if (error) *error = err;
        return QString();
    }
    return msi;
}

// Runs one statement on a package with msibuild.
inline bool query(const QString& msi, const QString& sql, QString* error = nullptr)
{
    QString err;
    MsiTestPackage::tool(QStringLiteral("msibuild"), {msi, QStringLiteral("-q"), sql}, &err);
    if (error) *error = err;
    return err.isEmpty();
}

}  // namespace MsiSessionPackage
