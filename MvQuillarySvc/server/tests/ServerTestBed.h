#pragma once

// What the server-request tests share: the update-service stand-in on
// 127.0.0.1 over a catalogue folder, an IPC manager that records what the
// requests post, broadcast and send, and a way to wait for a request's end.
#include "IPCManager.h"
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "UpdateServiceServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <functional>
#include <memory>

class RecordingIpcManager : public IPCManager {
public:
    RecordingIpcManager() : IPCManager(nullptr) {}
    void post(const QString& clientId, const QVariantMap& message) override { posts.append({clientId, message}); }
    void broadcast(const QVariantMap& message) override { broadcasts.append(message); }
    bool send(const QString& clientId, const QVariantMap& message, QVariantMap& response) override {
        sends.append({clientId, message});
        response = answer;
        return !answer.isEmpty();
    }
    QList<QPair<QString, QVariantMap>> posts;
    QList<QVariantMap> broadcasts;
    QList<QPair<QString, QVariantMap>> sends;
    QVariantMap answer;  // the client's answer to send(); empty: no answer
};

struct UpdateServiceBed {
    UpdateServiceBed() : catalogue(TestEnv::root() + "/catalogue"), server(catalogue) {
        TestEnv::writeFile(catalogue + "/.keep", "");
        server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
    void write(const QString& name, const QByteArray& bytes) { TestEnv::writeFile(catalogue + "/" + name, bytes); }
    // The requests the stand-in received, in order.
    QList<QJsonObject> received() const {
        QList<QJsonObject> out;
        QFile f(catalogue + "/received.jsonl");
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    QString catalogue;
    UpdateServiceServer server;
};

// A suite setting for this test process.
inline void setSuiteValue(const QString& key, const QVariant& value) {
    QSettings settings(SuiteConfig::filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}
