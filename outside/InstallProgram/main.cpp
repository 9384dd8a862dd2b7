// Stand-in of the install program, as the per-user proxy runs it
// ("install" action): its one argument is the client identifier
// ("<appId>:<userId>"). It asks the service's request server for the next
// install with "INSTALLNEXT" until the queue is "COMPLETED", and for each
// install handed to it appends one JSON line to "<its path>.installs" (the
// reply's ID, INSTALLFILE, INSTALLTYPE, OPTIONS, PROXYINFO and the sha256 of
// the package file), then reports the number in "<its path>.exitcode" (0
// when there is none) as the install's EXITCODE. While "<its path>.hold"
// exists it waits before reporting. Ends with 0, 2 when it cannot connect.
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QThread>

namespace {

QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

void appendLine(const QString& path, const QVariantMap& entry) {
    QString text;
    MvQuillaryUtil::QVariantToJson(entry, text);
    QFile f(path);
    if (f.open(QIODevice::Append)) f.write(text.toUtf8() + '\n');
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString clientId = app.arguments().value(1);
    const qsizetype colon = clientId.indexOf(QLatin1Char(':'));
    if (colon <= 0) return 1;
    MvQuillaryIPCClient client(QStringLiteral("MvQuillaryRequestServer"), QStringLiteral("MVQUILLARYSVC_1"),
                               QStringLiteral("1.0.0.0"), nullptr, false, true, false);
    client.setConnectAttempts(10, 5000);
    client.connectToServer();
    if (!client.isConnected()) return 2;
    QVariantMap request{{"_REQUEST", "INSTALLNEXT"},
                        {"_PROTOCOL", "MVQUILLARYSVC_1"},
                        {"_APPID", clientId.left(colon)},
                        {"_USERID", clientId.mid(colon + 1)},
                        {"_VERSION", "1.0.0.0"}};
    for (int idle = 0; idle < 240;) {
        QVariantMap reply;
        if (!client.send(clientId, request, reply)) return 3;
        if (reply.value("Status").toString() == QLatin1String("COMPLETED")) break;
        if (reply.value("Status").toString() == QLatin1String("ERROR")) {
            appendLine(self + ".installs", {{"error", reply.value("ErrorCode")}});
            return 4;
        }
        request.remove("ID");
        request.remove("EXITCODE");
        if (!reply.contains("INSTALLFILE")) {
            ++idle;
            QThread::msleep(250);
            continue;
        }
        const QString file = reply.value("INSTALLFILE").toString();
        appendLine(self + ".installs", {{"ID", reply.value("ID")},
                                        {"INSTALLFILE", file},
                                        {"INSTALLTYPE", reply.value("INSTALLTYPE")},
                                        {"OPTIONS", reply.value("OPTIONS")},
                                        {"PROXYINFO", reply.value("PROXYINFO")},
                                        {"sha256", QString::fromLatin1(sha256Of(file))}});
        while (QFile::exists(self + ".hold")) QThread::msleep(100);
        QFile codeFile(self + ".exitcode");
        const quint32 code = codeFile.open(QIODevice::ReadOnly) ? codeFile.readAll().trimmed().toUInt() : 0;
        request.insert("ID", reply.value("ID"));
        request.insert("EXITCODE", code);
    }
    client.disconnectFromServer();
    return 0;
}
