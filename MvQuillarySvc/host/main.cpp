// The service program MvQuillarySvc: under systemd or in the foreground as
// "Quillary Service", or, with the switch `deployment`, as an ordinary
// process serving one deployment image.
#include "CommandLine.h"
#include "FWXWrapper.h"
#include "QuillaryServiceWrapper.h"
#include "servicecontrol/InstanceLock.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

const QString kDeploymentKey = QStringLiteral("MvQuillarySvc-AppModeDeployment");

}  // namespace

int main(int argc, char** argv) {
    // A crashed service re-runs this program as its crash reporter.
    int reporterExitCode = 0;
    if (FWXWrapper::runReporterIfAsked(argc, argv, reporterExitCode)) return reporterExitCode;

    // Qt 6 takes C strings as UTF-8 already.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine::instance()->setCommandline(arguments);

    // One process a deployment folder. The guard is a lock on a file named
    // after the folder; the kernel drops it when this process ends, however
    // it ends, so a crashed instance never blocks the next one.
    InstanceLock deploymentGuard;
    const QString deployment = CommandLine::instance()->parameter(QStringLiteral("deployment")).toString();
    if (!deployment.isEmpty()) {
        const QString folder = QFileInfo(deployment).absolutePath().toUpper();
        switch (deploymentGuard.acquire(InstanceLock::nameFor(kDeploymentKey, kDeploymentKey + folder))) {
        case InstanceLock::Result::HeldElsewhere:
            return -1;  // another instance serves this deployment folder
        case InstanceLock::Result::Failed:
            std::fprintf(stderr, "MvQuillarySvc: no instance guard: %s\n",
                         deploymentGuard.errorString().toLocal8Bit().constData());
            break;
        case InstanceLock::Result::Acquired:
            break;
        }
    }

    QuillaryServiceWrapper service(argc, argv);
    return service.exec();
}
