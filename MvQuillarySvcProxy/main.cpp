// The per-user proxy: started by the service in a user's session, it does one
// action (launchClient, install or copy) once connected to the service's
// "MvQuillaryProxyEventServer", then exits. Its whole exit code also goes to
// the service through the result channel (the exit status keeps 8 bits).
#include "FileCopyHelper.h"
#include "LaunchHelper.h"
#include "Logging.h"
#include "MvQuillarySvcProxyIPCMgr.h"
#include "ProxyCommandLine.h"
#include "process/ResultChannel.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace {

const QString kUiProgram = QStringLiteral("MelverinTrellium");

// A command line that gives no usable log folder is logged in the user's own
// default log folder.
int refuseWithoutLog(const ProxyCommandLine& line) {
    Logging::instance().init(DEBUG);
    QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxy: refused its command line: %1").arg(line.error));
    return ProxyCommandLine::kRefusedExitCode;
}

std::unique_ptr<ActionHelper> makeAction(const ProxyCommandLine& line, MvQuillarySvcProxyIPCMgr* ipc) {
    switch (line.action) {
    case ProxyCommandLine::Action::LaunchClient:
        return std::make_unique<LaunchHelper>(kUiProgram, QString(), false);
    case ProxyCommandLine::Action::Install:
        return std::make_unique<LaunchHelper>(line.program, line.clientId, true);
    case ProxyCommandLine::Action::Copy:
        return std::make_unique<FileCopyHelper>(ipc, line.clientId, line.copyId, line.source, line.target, line.toShare);
    case ProxyCommandLine::Action::None:
        break;
    }
    return nullptr;
}

int runProxy(QCoreApplication& app, const ProxyCommandLine& line) {
    // A wrong number of items is refused without a word: the log is not
    // even started.
    if (line.status == ProxyCommandLine::Status::WrongCount) return ProxyCommandLine::kRefusedExitCode;
    if (line.status == ProxyCommandLine::Status::BadLogFolder) return refuseWithoutLog(line);
    Logging::instance().init(line.logFolder, static_cast<LOG_LEVEL>(line.logLevel));
    QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: started - ") + line.items.join(QStringLiteral(", ")));
    for (const QString& warning : line.warnings) QYLOG(WARN, QStringLiteral("MvQuillarySvcProxy: ") + warning);

    auto ipc = std::make_unique<MvQuillarySvcProxyIPCMgr>(line.servicePid, line.verbose);
    std::unique_ptr<ActionHelper> action = makeAction(line, ipc.get());
    if (!action) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxy: ") + line.error);
        QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: exited with no action"));
        return ProxyCommandLine::kRefusedExitCode;
    }
    QObject::connect(action.get(), &ActionHelper::completed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(ipc.get(), &MvQuillarySvcProxyIPCMgr::serviceConnected, action.get(), &ActionHelper::run);
    QObject::connect(ipc.get(), &MvQuillarySvcProxyIPCMgr::serviceInterrupted, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(0, ipc.get(), &MvQuillarySvcProxyIPCMgr::connectToServer);
    app.exec();
    const int exitCode = line.action == ProxyCommandLine::Action::Install ? action->exitCode() : 0;
    action.reset();
    QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: exited"));
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken first, so that nothing this program starts inherits the channel.
    ResultChannel::adopt();
    QCoreApplication app(argc, argv);
    QStringList items;
    for (int i = 1; i < argc; ++i) items << QString::fromLocal8Bit(argv[i]);
    return ResultChannel::finish(runProxy(app, ProxyCommandLine::parse(items)));
}
