#include "ProxyCommandLine.h"

#include <QDir>

namespace {

// A path the proxy may open: absolute, with no NUL byte.
bool usablePath(const QString& path) {
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QChar(0));
}

// A plain file name in the proxy's folder: no folder part, not "." or "..".
bool plainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

}  // namespace

ProxyCommandLine ProxyCommandLine::parse(const QStringList& items) {
    ProxyCommandLine line;
    line.items = items;
    if (items.size() != 5 && items.size() != 6 && items.size() != 9) {
        line.status = Status::WrongCount;
        line.error = QStringLiteral("%1 command-line items; 5, 6 or 9 expected").arg(items.size());
        return line;
    }
    line.servicePid = items.at(0);
    bool pidOk = false;
    if (line.servicePid.toLongLong(&pidOk, 10) <= 0 || !pidOk)
        line.warnings << QStringLiteral("the service's process id '%1' is not a process id").arg(line.servicePid);
    line.logFolder = items.at(1);
    line.readLevel(items.at(2));
    line.actionText = items.at(3);
    line.clientId = items.at(4);
    if (!usablePath(line.logFolder)) {
        line.status = Status::BadLogFolder;
        line.error = QStringLiteral("the log folder is not an absolute path");
        return line;
    }
    line.status = line.readAction() ? Status::Ok : Status::NoAction;
    return line;
}

void ProxyCommandLine::readLevel(const QString& text) {
    bool ok = false;
    const int level = text.toInt(&ok, 10);
    if (ok && level == -1) {
        verbose = true;
        logLevel = 0;
    } else if (ok && level >= 0 && level <= 5) {
        logLevel = level;
    } else {
        // Text that is not a level counts as TRACE.
        logLevel = 0;
        warnings << QStringLiteral("the log level '%1' is not a level; TRACE is used").arg(text);
    }
}

bool ProxyCommandLine::readAction() {
    if (actionText == QLatin1String("launchClient")) {
        // Extra items are ignored.
        action = Action::LaunchClient;
        return true;
    }
    if (actionText == QLatin1String("install")) {
        if (items.size() < 6) {
            error = QStringLiteral("install needs the install program's file name");
            return false;
        }
        program = items.at(5);
        if (!plainFileName(program)) {
            error = QStringLiteral("the install program '%1' is not a file name").arg(program);
            return false;
        }
        action = Action::Install;
        return true;
    }
    if (actionText == QLatin1String("copy")) {
        if (items.size() < 9) {
            error = QStringLiteral("copy needs the copy identifier, source, target and direction");
            return false;
        }
        copyId = items.at(5);
        source = items.at(6);
        target = items.at(7);
        toShare = items.at(8).compare(QLatin1String("copyToShare"), Qt::CaseInsensitive) == 0;
        if (!usablePath(source) || !usablePath(target) || target.endsWith(QLatin1Char('/'))) {
            error = QStringLiteral("the copy's source and target must be absolute file paths");
            return false;
        }
        action = Action::Copy;
        return true;
    }
    error = QStringLiteral("unknown action '%1'").arg(actionText);
    return false;
}
