// Test helper: a real client of the service in a process of its own.
//   host_client [--plain] [--uid UID] [--repeat N [--ids K]] SERVER JSON...
// Connects to SERVER (packed messages unless --plain), optionally after
// dropping to account UID (when run as root), sends each JSON object in
// turn and prints each reply as one line of compact JSON ("null" when no
// reply came), then disconnects. With --repeat it does so N times, each
// time as a new connection, with "{n}" in the JSON replaced by the round's
// number (0 to N-1; with --ids, the number modulo K). Exit code 0, or 2
// when it could not connect.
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

bool runRound(const QString& server, bool encrypt, const QStringList& messages, int round) {
    MvQuillaryIPCClient client(server, QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("1.0.0.0"), nullptr, false,
                               encrypt, false);
    client.setConnectAttempts(3, 5000);
    client.connectToServer();
    if (!client.isConnected()) return false;
    for (QString json : messages) {
        json.replace(QStringLiteral("{n}"), QString::number(round));
        QVariantMap message;
        MvQuillaryUtil::JsonToQVariantMap(json, message);
        QVariantMap reply;
        QString text = QStringLiteral("null");
        const QString clientId = message.value(QStringLiteral("_APPID")).toString() + QLatin1Char(':') +
                                 message.value(QStringLiteral("_USERID")).toString();
        if (client.send(clientId, message, reply)) MvQuillaryUtil::QVariantToJson(reply, text);
        std::printf("%s\n", text.toUtf8().constData());
    }
    std::fflush(stdout);
    client.disconnectFromServer();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool encrypt = true;
    int rounds = 1;
    int ids = 0;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString flag = args.takeFirst();
        if (flag == QLatin1String("--plain")) {
            encrypt = false;
        } else if (flag == QLatin1String("--uid") && !args.isEmpty()) {
            if (!dropTo(args.takeFirst().toUInt())) return 3;
        } else if (flag == QLatin1String("--repeat") && !args.isEmpty()) {
            rounds = args.takeFirst().toInt();
        } else if (flag == QLatin1String("--ids") && !args.isEmpty()) {
            ids = args.takeFirst().toInt();
        } else {
            return 1;
        }
    }
    if (args.isEmpty()) return 1;
    const QString server = args.takeFirst();
    for (int round = 0; round < rounds; ++round)
        if (!runRound(server, encrypt, args, ids > 0 ? round % ids : round)) return 2;
    return 0;
}
