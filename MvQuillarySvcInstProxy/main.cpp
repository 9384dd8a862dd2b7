// The install proxy: asks the service's request server for install records
// ("INSTALLNEXT"), runs each itself and reports its result with the next
// request, until the queue is empty. Exit codes: 0 when the queue was worked
// through; -1 for a command line without a usable client identifier; 1 when
// the service refused the requests, did not answer or went away before the
// queue was done (the reason is logged at ERROR and printed on the standard
// error).
#include "AppSettings.h"
#include "InstProxyCommandLine.h"
#include "InstProxyIPCMgr.h"
#include "Install.h"
#include "Logging.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

const int kServiceFailed = 1;

void configureProxyLogging() {
    AppSettings* settings = AppSettings::instance();
    bool ok = false;
    int level = settings->value(AppSettings::LoggingLevel, 0).toInt(&ok);
    if (!ok || level < TRACE || level > FATAL) {
        level = 0;
        settings->setValue(AppSettings::LoggingLevel, level);
    }
    Logging::instance().init(static_cast<LOG_LEVEL>(level));
    if (settings->value(AppSettings::LogSourceInfo).toString() == QStringLiteral("true"))
        Logging::instance().setLogSourceInfo(true);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList items = app.arguments();
    if (!items.isEmpty()) items.removeFirst();
    const InstProxyCommandLine line = InstProxyCommandLine::parse(items);
    if (!line.ok) {
        std::fprintf(stderr, "MvQuillarySvcInstProxy: %s\n", line.error.toLocal8Bit().constData());
        return InstProxyCommandLine::kRefusedExitCode;
    }
    configureProxyLogging();
    QYLOG(TRACE, QStringLiteral("MvQuillarySvcInstProxy: started"));

    auto translator = std::make_unique<QTranslator>();
    const QString locale = AppSettings::instance()->getLocale();
    if (translator->load(QStringLiteral("MvQuillary"), KnownFolders::applicationFolder() + QStringLiteral("/scripts/") + locale))
        app.installTranslator(translator.get());

    auto ipc = std::make_unique<InstProxyIPCMgr>();
    auto install = std::make_unique<Install>(line.clientId, ipc.get());
    bool interrupted = false;
    QObject::connect(install.get(), &Install::instProxyFinished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(ipc.get(), &InstProxyIPCMgr::serviceInterrupted, &app, [&] {
        interrupted = true;
        app.quit();
    }, Qt::QueuedConnection);
    QObject::connect(ipc.get(), &InstProxyIPCMgr::serviceConnected, install.get(), &Install::start);
    ipc->connectToRequestServer();
    int result = app.exec();
    // The event loop ended: well only when the queue was worked through.
    QString failure;
    if (install->status() == Install::Status::Completed) {
        result = 0;
    } else if (install->status() != Install::Status::Running) {
        failure = install->statusText();
    } else if (interrupted) {
        failure = QStringLiteral("the connection to the service went before the install queue was done");
    } else {
        failure = QStringLiteral("stopped before the install queue was done");
    }
    if (!failure.isEmpty()) {
        result = kServiceFailed;
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcInstProxy: ") + failure);
        std::fprintf(stderr, "MvQuillarySvcInstProxy: %s\n", failure.toLocal8Bit().constData());
    }
    QYLOG(TRACE, QStringLiteral("MvQuillarySvcInstProxy: exited (%1)").arg(result));
    install.reset();
    ipc.reset();
    app.removeTranslator(translator.get());
    return result;
}
