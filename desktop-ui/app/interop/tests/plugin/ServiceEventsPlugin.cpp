// A plug-in for the page-event tests, standing for the vendor's plug-ins
// that bridge the service and the page: once the file QUILLARY_TEST_PLUGIN_GO
// names exists, it subscribes to the service's event server as the client
// QUILLARY_TEST_PLUGIN_CLIENT names ("APPID:USERID") and hands every
// notification the service sends to the page; at the first one it also
// stores a setting through the UI. Without those variables it does nothing.
#include "CPluginServiceStub.h"
#include "IPCMessageHandler.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"

#include <QFile>
#include <QTimer>

#include <memory>

namespace {

class Forwarder : public IPCMessageHandler {
public:
    CPluginServiceStub* service = nullptr;
    bool settingStored = false;
    void processIPCMessage(const QVariantMap& message, QVariantMap&) override {
        QString text;
        MvQuillaryUtil::QVariantToJson(message, text);
        service->notifyError(text.toUtf8().toStdString());
        if (!settingStored) {
            settingStored = true;
            service->setSettingValue(L"General/AutoSelfUpdate", L"true");
        }
    }
};

Forwarder g_forwarder;
std::unique_ptr<MvQuillaryIPCClient> g_client;
std::unique_ptr<QTimer> g_poll;

void subscribe(const QString& client) {
    const QString appId = client.section(QLatin1Char(':'), 0, 0);
    const QString userId = client.section(QLatin1Char(':'), 1);
    g_client = std::make_unique<MvQuillaryIPCClient>(QStringLiteral("MvQuillaryEventServer"),
                                                     QStringLiteral("MVQUILLARYSVC_1"), QStringLiteral("1.0.0.0"),
                                                     &g_forwarder, false, true, false);
    g_client->setConnectAttempts(10, 1000);
    g_client->connectToServer();
    QVariantMap request{{"_REQUEST", "SUBSCRIBE"}, {"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_APPID", appId},
                        {"_USERID", userId}, {"_VERSION", "1.0.0.0"}};
    QVariantMap reply;
    g_client->send(client, request, reply);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mvSkerrowEntryPoint(int reason, void*,
                                                                          CPluginServiceStub* service) {
    const QString client = qEnvironmentVariable("QUILLARY_TEST_PLUGIN_CLIENT");
    const QString go = qEnvironmentVariable("QUILLARY_TEST_PLUGIN_GO");
    if (client.isEmpty() || go.isEmpty())
        return 0;
    if (reason == 1) {
        g_forwarder.service = service;
        g_poll = std::make_unique<QTimer>();
        QObject::connect(g_poll.get(), &QTimer::timeout, [client, go] {
            if (!QFile::exists(go))
                return;
            g_poll->stop();
            subscribe(client);
        });
        g_poll->start(100);
    } else {
        g_poll.reset();
        g_client.reset();
    }
    return 0;
}
