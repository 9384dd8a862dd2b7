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
    // Fails closed: a package that was not read by the probe is never opened
    // in this process.
    const QString program = probeProgram();
    if (program.isEmpty()) return false;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.start(program, {QFileInfo(path).absoluteFilePath()});
    if (!probe.waitForStarted(10000)) return false;
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

namespace {

QString unescape(const QString& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar n = text[++i];
        out += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('r') ? QChar('\r') : n;
    }
    return out;
}

}  // namespace

bool MsiPackageProbe::readSummary(const QString& path, QHash<unsigned, QVariant>& properties)
{
    properties.clear();
    const QString program = probeProgram();
    if (program.isEmpty()) return false;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, {QStringLiteral("--summary"), QFileInfo(path).absoluteFilePath()});
    if (!probe.waitForStarted(10000)) return false;
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return false;
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) return false;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 3) continue;
        bool ok = false;
        const unsigned id = f[0].toUInt(&ok);
        if (!ok) continue;
        if (f[1] == "i") properties.insert(id, f[2].toInt());
        else if (f[1] == "s") properties.insert(id, unescape(QString::fromUtf8(f[2])));
    }
    return true;
}
