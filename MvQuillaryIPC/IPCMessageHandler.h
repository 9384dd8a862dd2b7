#pragma once

#include <QObject>
#include <QVariantMap>

// The receiver of messages of a server or client. processIPCMessage runs on
// the handler's own thread, one message at a time; what it puts into result
// is the reply (for a server) or the answer written back when it holds
// `_RESPONSE` (for a client). A handler must outlive the servers and clients
// that deliver to it.
class IPCMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit IPCMessageHandler(QObject* parent = nullptr);
    ~IPCMessageHandler() override;

public slots:
    virtual void processIPCMessage(const QVariantMap& message, QVariantMap& result) = 0;
};
