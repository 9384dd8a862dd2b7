#include "servicecontrol/ServiceHost.h"

#include "roots/KnownFolders.h"
#include "servicecontrol/StopSignals.h"
#include "servicecontrol/SystemdNotifier.h"
#include "servicecontrol/SystemdUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <csignal>
#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

QString programPath() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe;
}

void printLine(FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

}  // namespace

ServiceHost::Action ServiceHost::actionOf(const QStringList& arguments) {
    if (arguments.size() < 2) return Action::Run;
    const QString a = arguments.at(1).toLower();
    if (a == QLatin1String("-i") || a == QLatin1String("-install")) return Action::Install;
    if (a == QLatin1String("-u") || a == QLatin1String("-uninstall")) return Action::Uninstall;
    if (a == QLatin1String("-e") || a == QLatin1String("-exec")) return Action::Exec;
    if (a == QLatin1String("-v") || a == QLatin1String("-version")) return Action::Version;
    return Action::Run;
}

ServiceHost::ServiceHost(int& argc, char** argv, const QString& serviceName)
    : m_arguments(argumentsOf(argc, argv)), m_name(serviceName) {
    if (!QCoreApplication::instance()) m_ownedApp = std::make_unique<QCoreApplication>(argc, argv);
    const QString program = programPath();
    m_unitName = QFileInfo(program).fileName();
    m_unitTemplatePath = program + QStringLiteral(".service.in");
}

ServiceHost::~ServiceHost() = default;

QCoreApplication* ServiceHost::application() const { return QCoreApplication::instance(); }

QString ServiceHost::versionText() const { return m_name + QLatin1Char(' ') + QCoreApplication::applicationVersion(); }

int ServiceHost::exec() {
    switch (actionOf(m_arguments)) {
    case Action::Install:
        return install();
    case Action::Uninstall:
        return uninstall();
    case Action::Version:
        printLine(stdout, versionText());
        return 0;
    case Action::Exec:
    case Action::Run:
        break;
    }
    return run();
}

int ServiceHost::run() {
    // A client that goes away while we write to it must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    StopSignals stopSignals;
    if (!stopSignals.install()) printLine(stderr, QStringLiteral("%1: cannot handle SIGTERM/SIGINT").arg(m_name));
    QObject::connect(&stopSignals, &StopSignals::stopRequested, application(), [this](int) { requestStop(); });
    m_stopCalled = false;
    start();
    SystemdNotifier::notifyReady();
    const int code = application()->exec();
    requestStop();  // the loop ended by itself: stop once now
    return code;
}

void ServiceHost::requestStop() {
    if (m_stopCalled) return;
    m_stopCalled = true;
    SystemdNotifier::notifyStopping();
    stop();
    QCoreApplication::quit();
}

int ServiceHost::install() {
    QFile file(m_unitTemplatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        printLine(stderr, QStringLiteral("%1: cannot read the unit template %2").arg(m_name, m_unitTemplatePath));
        return 1;
    }
    const QMap<QString, QString> values{{QStringLiteral("SERVICE_NAME"), m_name},
                                        {QStringLiteral("SERVICE_DESCRIPTION"), m_description},
                                        {QStringLiteral("PROGRAM"), programPath()},
                                        {QStringLiteral("ROOT"), KnownFolders::root()}};
    QString error;
    if (!SystemdUnit::install(m_unitName, QString::fromUtf8(file.readAll()), values, error)) {
        printLine(stderr, QStringLiteral("%1: installing failed: %2").arg(m_name, error));
        return 1;
    }
    printLine(stdout, QStringLiteral("The service %1 has been installed under: %2")
                          .arg(m_name, SystemdUnit::unitPath(m_unitName)));
    return 0;
}

int ServiceHost::uninstall() {
    QString error;
    if (!SystemdUnit::uninstall(m_unitName, error)) {
        printLine(stderr, QStringLiteral("%1: uninstalling failed: %2").arg(m_name, error));
        return 1;
    }
    printLine(stdout, QStringLiteral("The service %1 has been uninstalled.").arg(m_name));
    return 0;
}
