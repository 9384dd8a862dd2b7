// A client of the service's event server that prints
// what the service tells it.
//   quillary-event-listener APPID USERID FILE [STOP]
// Connects to "MvQuillaryEventServer", subscribes as APPID:USERID and writes
// every notification it receives as one line of compact JSON to FILE ("-":
// standard output), flushed at once, until the file STOP exists or the
// service goes away. FILE is created once the subscription holds. Exit code 0, or 2 when it could not connect.
#include "IPCMessageHandler.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

class Printer : public IPCMessageHandler {
public:
    explicit Printer(const QString& path) : m_path(path) {}
    void processIPCMessage(const QVariantMap& message, QVariantMap&) override {
        QString text;
        MvQuillaryUtil::QVariantToJson(message, text);
        if (m_path == QLatin1String("-")) {
            std::printf("%s\n", text.toUtf8().constData());
            std::fflush(stdout);
            return;
        }
        QFile f(m_path);
        if (f.open(QIODevice::Append)) f.write(text.toUtf8() + '\n');
    }

private:
    QString m_path;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return 1;
    const QString appId = args.at(1);
    const QString userId = args.at(2);
    const QString stop = args.value(4);
    Printer printer(args.at(3));
    MvQuillaryIPCClient client(QStringLiteral("MvQuillaryEventServer"), QStringLiteral("MVQUILLARYSVC_1"),
                               QStringLiteral("1.0.0.0"), &printer, false, true, false);
    client.setConnectAttempts(10, 5000);
    client.connectToServer();
    if (!client.isConnected()) return 2;
    QVariantMap subscribe{{"_REQUEST", "SUBSCRIBE"}, {"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_APPID", appId},
                          {"_USERID", userId}, {"_VERSION", "1.0.0.0"}};
    QVariantMap reply;
    if (!client.send(appId + QLatin1Char(':') + userId, subscribe, reply)) return 2;
    // The file exists once the subscription holds.
    if (args.at(3) != QLatin1String("-")) QFile(args.at(3)).open(QIODevice::Append);
    QObject::connect(&client, &MvQuillaryIPCClient::disconnected, &app, &QCoreApplication::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stop.isEmpty() && QFile::exists(stop)) app.quit();
    });
    poll.start(100);
    return app.exec();
}
