// Test double of the per-user proxy MvQuillarySvcProxy, started by the
// service's proxy launcher. It reads its items by position (5, 6 or 9, else
// it exits at once with -1), logs into the folder of the second item,
// connects to "MvQuillaryProxyEventServer" and runs the action:
//   launchClient  exits with 0 (nothing is started);
//   install       runs the program named by the sixth item from its own
//                 folder with the clientId as its argument and exits with its code;
//   copy          copies the seventh item's file to the eighth, reporting
//                 "copyProgress", "copyFinished", "sourceNotFound" or
//                 "targetExists" to the service (each a request "DownloadRequest"
//                 with `_MESSAGE` "COPYTOSHARE" or "COPYFROMSHARE"), and exits with 0;
//   anything else logs "MvQuillarySvcProxy: exited with no action" and exits with -1.
#include "Logging.h"
#include "MvQuillaryIPCClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace {

const QString kProtocol = QStringLiteral("MVQUILLARYSVC_1");
const qint64 kChunk = 64 * 1024;

struct Copy {
    MvQuillaryIPCClient& client;
    QString clientId;
    QString downloadId;
    bool toShare = false;

    bool report(const QString& signal, const QVariantMap& extra = {}) {
        QVariantMap message = extra;
        message.insert(QStringLiteral("Source"), QStringLiteral("MvQuillarySvcProxy"));
        message.insert(QStringLiteral("Target"), QStringLiteral("DownloadMgr"));
        message.insert(QStringLiteral("Signal"), signal);
        // Copy reports are requests "DownloadRequest", told apart by direction.
        message.insert(QStringLiteral("_REQUEST"), QStringLiteral("DownloadRequest"));
        message.insert(QStringLiteral("_MESSAGE"), toShare ? QStringLiteral("COPYTOSHARE") : QStringLiteral("COPYFROMSHARE"));
        message.insert(QStringLiteral("DownloadRequest"), downloadId);
        message.insert(QStringLiteral("ID"), downloadId);
        QVariantMap reply;
        return client.send(clientId, message, reply);
    }

    void run(const QString& sourcePath, const QString& targetPath) {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            report(QStringLiteral("sourceNotFound"));
            return;
        }
        if (QFileInfo::exists(targetPath)) {
            report(QStringLiteral("targetExists"));
            return;
        }
        QFile target(targetPath);
        if (!target.open(QIODevice::WriteOnly)) return;
        const qint64 total = source.size();
        qint64 copied = 0;
        while (!source.atEnd() && client.isConnected()) {
            const QByteArray chunk = source.read(kChunk);
            if (chunk.isEmpty() || target.write(chunk) != chunk.size()) return;
            copied += chunk.size();
            report(QStringLiteral("copyProgress"),
                   {{QStringLiteral("bytesCopied"), copied}, {QStringLiteral("bytesTotal"), total}});
        }
        target.close();
        if (copied == total) report(QStringLiteral("copyFinished"));
    }
};

int runInstall(const QString& programName, const QString& clientId) {
    const QString folder = QFileInfo(QCoreApplication::arguments().value(0)).absolutePath();
    QProcess program;
    program.setWorkingDirectory(folder);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(folder + QLatin1Char('/') + programName, {clientId});
    if (!program.waitForStarted(30000)) return -1;
    program.waitForFinished(-1);
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList items = app.arguments().mid(1);
    if (items.size() != 5 && items.size() != 6 && items.size() != 9) return -1;
    const int level = items.at(2).toInt();
    const bool verbose = level == -1;
    Logging::instance().init(items.at(1), static_cast<LOG_LEVEL>(qBound(0, verbose ? 0 : level, 5)));
    QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: started - ") + items.join(QStringLiteral(", ")));

    MvQuillaryIPCClient client(QStringLiteral("MvQuillaryProxyEventServer"), kProtocol, QStringLiteral("1"), nullptr,
                               false, true, verbose);
    // A first wait of 5000 ms, then a new attempt every 1000 ms until connected.
    client.setConnectAttempts(1, 5000);
    client.connectToServer();
    while (!client.isConnected()) {
        QThread::msleep(1000);
        client.setConnectAttempts(1, 1000);
        client.connectToServer();
    }

    const QString action = items.at(3);
    const QString clientId = items.at(4);
    int exitCode = 0;
    if (action == QLatin1String("launchClient") && items.size() == 5) {
        exitCode = 0;
    } else if (action == QLatin1String("install") && items.size() == 6) {
        exitCode = runInstall(items.at(5), clientId);
    } else if (action == QLatin1String("copy") && items.size() == 9) {
        const bool toShare = items.at(8).compare(QStringLiteral("copyToShare"), Qt::CaseInsensitive) == 0;
        Copy{client, clientId, items.at(5), toShare}.run(items.at(6), items.at(7));
    } else {
        QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: exited with no action"));
        return -1;
    }
    client.disconnectFromServer();
    QYLOG(INFO, QStringLiteral("MvQuillarySvcProxy: exited"));
    return exitCode;
}
