#include "msi/MsiPackageProbe.h"

#include "roots/KnownFolders.h"

#include <QFileInfo>
#include <QProcess>

QString MsiPackageProbe::probeProgram()
{
    const QString configured = qEnvironmentVariable("QUILLARY_MSI_PROBE");
    if (!configured.isEmpty()) return QFileInfo(configured).isExecutable() ? configured : QString();
    const QString beside = KnownFolders::applicationFolder() + QLatin1String("/quillary-msi-probe");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

bool MsiPackageProbe::isReadable(const QString& path)
{
    const QString program = probeProgram();
    if (program.isEmpty()) return true;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.start(program, {QFileInfo(path).absoluteFilePath()});
    if (!probe.waitForStarted(10000)) return true;  // cannot probe: behave as without the program
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}
