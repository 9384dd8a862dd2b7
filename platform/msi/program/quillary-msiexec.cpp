// The installer program: installs a package, removes a product, with the
// switches of MsiCommandLine. Its result is the installer's result (0,
// 1603, 1605, 1619, 1638, 1639, ...), handed back whole through the
// ResultChannel when the starter passes one (the exit status keeps only
// its low 8 bits). Messages go to standard error unless the interface level
// is none (/qn, /q), and to the log file when /log names one.
#include "files/LogLineAppender.h"
#include "msi/MsiCommandLine.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "process/ResultChannel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t InvalidCommandLine = 1639;

struct Reporter {
    MsiCommandLine::Parsed parsed;
    void say(const QString& text) const
    {
        if (parsed.ui != MsiCommandLine::UiLevel::None) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (parsed.logFile.isEmpty()) return;
        // Appended to without following a link, made private when new, and only
        // when it is a regular file (a FIFO there does not block the install).
        LogLineAppender::append(parsed.logFile, text);
    }
};

bool isProductCode(const QString& text)
{
    static const QRegularExpression guid(QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return guid.match(text).hasMatch();
}

// The product code of a package file; empty when it cannot be read.
QString productCodeOf(const QString& package)
{
    MsiHandle session = 0;
    if (MsiSession::openPackage(package, session) != MsiResult::Success) return QString();
    QString code;
    MsiSession::getProperty(session, QStringLiteral("ProductCode"), code);
    MsiSession::close(session);
    return code;
}

uint32_t run(const QStringList& arguments)
{
    Reporter reporter{MsiCommandLine::parse(arguments)};
    const MsiCommandLine::Parsed& parsed = reporter.parsed;
    if (!parsed.ok) {
        std::fprintf(stderr, "%s\n", parsed.error.toLocal8Bit().constData());
        return InvalidCommandLine;
    }
    QString error;
    uint32_t result = MsiResult::Success;
    switch (parsed.action) {
    case MsiCommandLine::Action::Install:
        result = MsiInstaller::installPackage(parsed.target, parsed.properties, &error);
        reporter.say(QStringLiteral("Installing %1: %2").arg(parsed.target).arg(result));
        break;
    case MsiCommandLine::Action::Uninstall: {
        const QString code = isProductCode(parsed.target) ? parsed.target : productCodeOf(parsed.target);
        if (code.isEmpty()) {
            result = MsiInstaller::PackageOpenFailed;
            error = QStringLiteral("cannot open the package %1").arg(parsed.target);
        } else {
            result = MsiInstaller::removeProduct(code, &error);
        }
        reporter.say(QStringLiteral("Removing %1: %2").arg(parsed.target).arg(result));
        break;
    }
    case MsiCommandLine::Action::Update:
        result = MsiInstaller::applyPatch(parsed.target, parsed.properties, &error);
        reporter.say(QStringLiteral("Patching with %1: %2").arg(parsed.target).arg(result));
        break;
    case MsiCommandLine::Action::None:
        result = InvalidCommandLine;
        break;
    }
    if (result != MsiResult::Success && !error.isEmpty()) reporter.say(error);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    ResultChannel::adopt();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return ResultChannel::finish(int(run(arguments)));
}
