// A subscriber of the install program's install servers, standing in for
// the UI plug-in that subscribes in the real system.
//   quillary-install-subscriber APPID USERID [SCRIPT]
// Connects to "MVQUILLARYINSTSRVOUT" (retrying for up to 30 s), sends
// "SUBSCRIBE" as APPID:USERID and writes every notification it receives as
// one line of compact JSON to the standard output, flushed at once. SCRIPT
// (JSON lines, at most 1000 rules, 1 MiB) says how to answer; for each
// notification the first rule that matches and has uses left applies:
//   {"on": "USER_MESSAGE", "type": 195, "response": 4, "times": 1}
//   {"on": "SETUPINITIALIZED", "request": {"_REQUEST": "GETDISKCOST"}}
// "on" matches `_NOTIFICATION`, "type" (optional) `_DATA._TYPE`; "response"
// (optional) is sent back as `_RESPONSE` (a notification without a rule
// gets no answer); "request" (optional) is sent to "MVQUILLARYINSTSRVIN"
// first and its reply written as {"_REPLY": {...}}; "waitMs" (optional, at
// most 60000) holds the answer that long after the request, reading nothing
// meanwhile (what the program posts then is read afterwards); "times"
// (optional) limits the uses. Ends after "SETUP_EXITCODE" (exit 0) or when the
// install program goes away (0 when the exit code was heard, else 1);
// exit 2 when it cannot connect or subscribe, 3 for a script it cannot read.
#include "IPCMessageHandler.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

const QString kProtocol = QStringLiteral("MVQUILLARYINSTSVC_1");
const QString kVersion = QStringLiteral("1.0");

struct Rule {
    QString on;
    bool hasType = false;
    int type = 0;
    QVariant response;
    QVariantMap request;
    int waitMs = 0;
    int times = -1;  // unlimited
};

bool readScript(const QString& path, QList<Rule>& rules, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open ") + path;
        return false;
    }
    const QByteArray bytes = file.read(1024 * 1024 + 1);
    if (bytes.size() > 1024 * 1024) {
        error = QStringLiteral("the script is longer than 1 MiB");
        return false;
    }
    int number = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject() || !doc.object().value(QStringLiteral("on")).isString()) {
            error = QStringLiteral("line %1 is no rule").arg(number);
            return false;
        }
        const QJsonObject o = doc.object();
        Rule rule;
        rule.on = o.value(QStringLiteral("on")).toString();
        rule.hasType = o.contains(QStringLiteral("type"));
        rule.type = o.value(QStringLiteral("type")).toInt();
        if (o.contains(QStringLiteral("response"))) rule.response = o.value(QStringLiteral("response")).toVariant();
        rule.request = o.value(QStringLiteral("request")).toObject().toVariantMap();
        if (o.contains(QStringLiteral("times"))) rule.times = o.value(QStringLiteral("times")).toInt();
        rule.waitMs = o.value(QStringLiteral("waitMs")).toInt();
        if (rule.waitMs < 0 || rule.waitMs > 60000) {
            error = QStringLiteral("line %1: waitMs is not between 0 and 60000").arg(number);
            return false;
        }
        rules << rule;
        if (rules.size() > 1000) {
            error = QStringLiteral("more than 1000 rules");
            return false;
        }
    }
    return true;
}

void printLine(const QVariantMap& map) {
    QString text;
    MvQuillaryUtil::QVariantToJson(map, text);
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

class Subscriber : public IPCMessageHandler {
public:
    Subscriber(QList<Rule> rules, QString clientId) : m_rules(std::move(rules)), m_clientId(std::move(clientId)) {}
    bool heardExitCode = false;
    MvQuillaryIPCClient* requests = nullptr;

    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override {
        printLine(message);
        result.clear();
        const QString note = message.value(QStringLiteral("_NOTIFICATION")).toString();
        const int type = message.value(QStringLiteral("_DATA")).toMap().value(QStringLiteral("_TYPE")).toInt();
        for (Rule& rule : m_rules) {
            if (rule.on != note || (rule.hasType && rule.type != type) || rule.times == 0) continue;
            if (rule.times > 0) --rule.times;
            if (rule.response.isValid()) result.insert(QStringLiteral("_RESPONSE"), rule.response);
            // Sent and answered before this notification is answered, so a
            // setup end that waits for its answer waits for the request too.
            if (!rule.request.isEmpty()) sendRequest(rule.request);
            if (rule.waitMs > 0) QThread::msleep(static_cast<unsigned long>(rule.waitMs));
            break;
        }
        if (note == QLatin1String("SETUP_EXITCODE")) {
            heardExitCode = true;
            QTimer::singleShot(200, qApp, &QCoreApplication::quit);
        }
    }

private:
    void sendRequest(QVariantMap request) {
        if (!requests) return;
        if (!requests->isConnected()) requests->connectToServer();
        QVariantMap reply;
        if (!requests->send(m_clientId, request, reply)) reply = {{QStringLiteral("_STATUS"), QStringLiteral("NOREPLY")}};
        printLine({{QStringLiteral("_REPLY"), reply}});
    }

    QList<Rule> m_rules;
    QString m_clientId;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: quillary-install-subscriber APPID USERID [SCRIPT]\n");
        return 2;
    }
    const QString appId = args.at(1);
    const QString userId = args.at(2);
    QList<Rule> rules;
    QString error;
    if (args.size() == 4 && !readScript(args.at(3), rules, error)) {
        std::fprintf(stderr, "quillary-install-subscriber: %s\n", error.toUtf8().constData());
        return 3;
    }
    const QString clientId = appId + QLatin1Char(':') + userId;
    Subscriber subscriber(rules, clientId);
    MvQuillaryIPCClient out(QStringLiteral("MVQUILLARYINSTSRVOUT"), kProtocol, kVersion, &subscriber, true, true, false);
    MvQuillaryIPCClient in(QStringLiteral("MVQUILLARYINSTSRVIN"), kProtocol, kVersion, nullptr, false, true, false);
    out.setConnectAttempts(30, 1000);
    in.setConnectAttempts(5, 1000);
    subscriber.requests = &in;
    out.connectToServer();
    if (!out.isConnected()) {
        std::fprintf(stderr, "quillary-install-subscriber: the install servers cannot be reached\n");
        return 2;
    }
    QVariantMap subscribe{{QStringLiteral("_REQUEST"), QStringLiteral("SUBSCRIBE")},
                          {QStringLiteral("_APPID"), appId},
                          {QStringLiteral("_USERID"), userId}};
    QVariantMap reply;
    if (!out.send(clientId, subscribe, reply) || reply.value(QStringLiteral("_STATUS")) != QLatin1String("SUCCESS")) {
        std::fprintf(stderr, "quillary-install-subscriber: SUBSCRIBE was not answered\n");
        return 2;
    }
    QObject::connect(&out, &MvQuillaryIPCClient::disconnected, &app, &QCoreApplication::quit);
    app.exec();
    return subscriber.heardExitCode ? 0 : 1;
}
