// A second process for the IPC tests.
//   ipc_test_peer pack                    packs stdin, prints the frame
//   ipc_test_peer server <name> <0|1>     serves <name>; answers requests with
//                                         Status, Echo and PeerUid; "QUIT" ends it
//   ipc_test_peer client <name> <0|1>     registers as HELPER:u, waits for the
//                                         notification "PING" and the client
//                                         request "ASK" (answers 42), then sends "BYE"
// Lines on stdout report what happened; exit code 0 on success, 3 on time-out.
#include "IPCMessageCodec.h"
#include "MvQuillaryIPC.h"
#include "MvQuillaryUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString json(const QVariantMap& map) {
    QString text;
    MvQuillaryUtil::QVariantToJson(map, text);
    return text;
}

class ServerHandler : public IPCMessageHandler {
public:
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override {
        const QString request = message.value(QStringLiteral("_REQUEST")).toString();
        result.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
        result.insert(QStringLiteral("Echo"), request);
        result.insert(QStringLiteral("PeerUid"), message.value(QStringLiteral("_PEERUID")));
        if (request == QLatin1String("QUIT")) QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    }
};

class ClientHandler : public IPCMessageHandler {
public:
    bool notified = false;
    bool asked = false;
    std::function<void()> onBoth;
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override {
        if (message.value(QStringLiteral("_NOTIFICATION")).toString() == QLatin1String("PING")) {
            notified = true;
            say(QStringLiteral("NOTIFIED"));
        }
        if (message.value(QStringLiteral("_CLIENTREQUEST")).toString() == QLatin1String("ASK")) {
            asked = true;
            result.insert(QStringLiteral("_RESPONSE"), QStringLiteral("42"));
            say(QStringLiteral("ASKED"));
        }
        if (notified && asked && onBoth) QTimer::singleShot(0, this, std::exchange(onBoth, nullptr));
    }
};

int runServer(const QString& name, bool encrypt) {
    ServerHandler handler;
    QThread thread;
    MvQuillaryIPCServer server(name, QStringLiteral("HELPER_1"), QStringLiteral("1.0.0.0"), &handler, encrypt, false);
    server.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &server, &MvQuillaryIPCServer::start);
    thread.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!server.isListening()) return;
        poll.stop();
        say(QStringLiteral("LISTENING"));
    });
    poll.start(10);
    const int code = qApp->exec();
    QMetaObject::invokeMethod(&server, [&] { server.close(); server.moveToThread(qApp->thread()); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return code;
}

int runClient(const QString& name, bool encrypt) {
    ClientHandler handler;
    QThread thread;
    auto* client = new MvQuillaryIPCClient(name, QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("2.0.0.0"), &handler,
                                           true, encrypt, false);
    client->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, client, &MvQuillaryIPCClient::connectToServer);
    QObject::connect(client, &MvQuillaryIPCClient::connected, qApp, [&] {
        QVariantMap message{{QStringLiteral("_REQUEST"), QStringLiteral("REGISTER")},
                            {QStringLiteral("_APPID"), QStringLiteral("HELPER")},
                            {QStringLiteral("_USERID"), QStringLiteral("u")}};
        QVariantMap reply;
        say(QStringLiteral("REGISTER ") + (client->send(QStringLiteral("HELPER:u"), message, reply) ? json(reply) : QString()));
    }, Qt::QueuedConnection);
    handler.onBoth = [&] {
        QVariantMap message{{QStringLiteral("_REQUEST"), QStringLiteral("BYE")},
                            {QStringLiteral("_APPID"), QStringLiteral("HELPER")},
                            {QStringLiteral("_USERID"), QStringLiteral("u")}};
        QVariantMap reply;
        say(QStringLiteral("BYE ") + (client->send(QStringLiteral("HELPER:u"), message, reply) ? json(reply) : QString()));
        qApp->quit();
    };
    thread.start();
    const int code = qApp->exec();
    client->deleteLater();
    thread.quit();
    thread.wait();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("pack")) {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        QString packed;
        if (!IPCMessageCodec::pack(QString::fromUtf8(in.readAll()), packed)) return 1;
        say(packed);
        return 0;
    }
    if (args.size() < 4) return 2;
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    const bool encrypt = args.at(3) == QLatin1String("1");
    if (args.at(1) == QLatin1String("server")) return runServer(args.at(2), encrypt);
    if (args.at(1) == QLatin1String("client")) return runClient(args.at(2), encrypt);
    return 2;
}
