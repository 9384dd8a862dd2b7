// Test helper: a real client of the service in a process of its own.
//   host_client [--plain] [--uid UID] SERVER JSON...
// Connects to SERVER (packed messages unless --plain), optionally after
// dropping to account UID (when run as root), sends each JSON object in
// turn and prints each reply as one line of compact JSON ("null" when no
// reply came). Exit code 0, or 2 when it could not connect.
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

bool dropTo(uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool encrypt = true;
    if (!args.isEmpty() && args.first() == QLatin1String("--plain")) {
        encrypt = false;
        args.removeFirst();
    }
    if (args.size() >= 2 && args.first() == QLatin1String("--uid")) {
        if (!dropTo(args.at(1).toUInt())) return 3;
        args = args.mid(2);
    }
    if (args.isEmpty()) return 1;
    MvQuillaryIPCClient client(args.takeFirst(), QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("1.0.0.0"), nullptr,
                               false, encrypt, false);
    client.setConnectAttempts(3, 5000);
    client.connectToServer();
    if (!client.isConnected()) return 2;
    for (const QString& json : std::as_const(args)) {
        QVariantMap message;
        MvQuillaryUtil::JsonToQVariantMap(json, message);
        QVariantMap reply;
        QString text = QStringLiteral("null");
        const QString clientId = message.value(QStringLiteral("_APPID")).toString() + QLatin1Char(':') +
                                 message.value(QStringLiteral("_USERID")).toString();
        if (client.send(clientId, message, reply)) MvQuillaryUtil::QVariantToJson(reply, text);
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }
    client.disconnectFromServer();
    return 0;
}
