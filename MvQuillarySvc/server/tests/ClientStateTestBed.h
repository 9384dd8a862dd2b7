#pragma once

// A client as the client-state tests need it: a real store, the service's
// settings and a real session manager with the client registered through
// its "REGISTER" request, and the installed-product stand-in's files.
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "ServerTestBed.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "../../watch/tests/WatchFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <memory>

struct ClientStateBed {
    static constexpr quint32 kNow = 1700000000u;
    static inline const QString kUser = QStringLiteral("dom-user");
    static inline const QString kClient = QStringLiteral("SKERROW:dom-user");

    ClientStateBed() {
        store.open();
        sds = std::make_unique<SdsManager>(store.handler.get());
        settings = std::make_unique<SettingManager>(false, &ipc);
        sessions = std::make_unique<SessionManager>(&service, &ipc, nullptr, settings.get());
        sessions->setClock([] { return kNow; });
        ini = TestEnv::root() + "/clients/skerrow.ini";
        TestEnv::writeFile(ini, "[General]\n");
    }
    // Registers the client (signed in when token is not empty).
    bool registerClient(const QVariantMap& extra = {}) {
        QVariantMap request{{"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_REQUEST", "REGISTER"}, {"_APPID", "SKERROW"},
                            {"_USERID", kUser}, {PeerIdentity::kPeerUidKey, 0}, {"_APPINIPATH", ini},
                            {"_VERSION", "99.0.0.1"}, {"_DEVICEID", "device-1"}, {"_LOCALE", "de_DE"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) request.insert(it.key(), it.value());
        QVariantMap reply;
        sessions->process(request, reply);
        return reply.value("Status").toString() == "SUCCESS";
    }
    bool signIn(const QString& token, quint32 expiry) {
        return registerClient({{"_MVUSERID", "web-7"}, {"_VORXGUID", "guid-7"}, {"_OAUTH1TOKEN", token}, {"_TOKENEXPIRYDATE", expiry}});
    }

    SdsTestStore store;
    std::unique_ptr<SdsManager> sds;
    RecordingIpcManager ipc;
    QuillaryService service;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<SessionManager> sessions;
    QString ini;
};

// The value at a "/"-separated path of members and array indexes.
inline QJsonValue jsonAt(const QJsonValue& root, const QString& path) {
    QJsonValue v = root;
    for (const QString& part : path.split('/')) {
        bool index = false;
        const int i = part.toInt(&index);
        v = index ? v.toArray().at(i) : v.toObject().value(part);
    }
    return v;
}
