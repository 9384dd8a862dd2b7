#include "InstallCommand.h"

#include <QFileInfo>

const QString InstallCommand::kPatchWrapperServer = QStringLiteral("MVQUILLARYINSTSRV2");

InstallCommand InstallCommand::forUpdate(const QString& package, const QString& logFile, const QString& options,
                                         bool patchWrapper, const QString& language, const QString& id) {
    InstallCommand command;
    const QString suffix = QFileInfo(package).suffix();
    if (suffix.compare(QStringLiteral("msi"), Qt::CaseInsensitive) == 0) {
        command.kind = Kind::Package;
        command.arguments = QStringList{QStringLiteral("/qn"), QStringLiteral("/norestart"), QStringLiteral("/log"),
                                        logFile, QStringLiteral("/i"), package};
        if (!options.isEmpty()) command.arguments << options;
    } else if (suffix.compare(QStringLiteral("msp"), Qt::CaseInsensitive) == 0) {
        command.kind = Kind::Patch;
        command.arguments = QStringList{QStringLiteral("/qn"),       QStringLiteral("/norestart"),
                                        QStringLiteral("/update"),   package,
                                        QStringLiteral("REINSTALL=ALL"), QStringLiteral("/log"), logFile};
        if (!options.isEmpty()) command.arguments << options;
    } else {
        command.kind = Kind::Program;
        command.program = package;
        command.arguments = splitParameters(options);
        if (patchWrapper)
            command.arguments << QStringLiteral("/lang") << language << QStringLiteral("/ServerName") << kPatchWrapperServer
                              << QStringLiteral("/AssetId") << id;
    }
    return command;
}

QString InstallCommand::parametersText() const {
    QStringList shown;
    for (const QString& a : arguments)
        shown << (a.contains(QLatin1Char(' ')) || a.isEmpty() ? QLatin1Char('"') + a + QLatin1Char('"') : a);
    return shown.join(QLatin1Char(' '));
}

bool InstallCommand::fits() const {
    return program.size() <= kMaxProgramLength && parametersText().size() <= kMaxParametersLength;
}

QStringList InstallCommand::splitParameters(const QString& parameters) {
    QStringList out;
    QString current;
    bool inQuotes = false;
    bool have = false;
    for (QChar c : parameters) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            have = true;
        } else if (c == QLatin1Char(' ') && !inQuotes) {
            if (have) out << current;
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have) out << current;
    return out;
}
