#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class IPCStreamReader;

// The JSON objects a peer sends on a stream: plain or packed wire units, each
// one object or an array of them. Programs that talk to the service on a
// socket of their own (the per-user proxy, the install proxy) feed what they
// read and take the objects in order.
class IPCWireObjects {
public:
    IPCWireObjects();
    ~IPCWireObjects();
    IPCWireObjects(const IPCWireObjects&) = delete;
    IPCWireObjects& operator=(const IPCWireObjects&) = delete;

    // Adds bytes that arrived and calls take with the text of each complete
    // object, in order. A unit that does not unpack is logged (its length and
    // shape only, never a value) under who and skipped. More unread input
    // than the largest message allows is dropped and the reader starts
    // afresh; false then.
    bool feed(const QByteArray& bytes, const QString& who, const std::function<void(const QString&)>& take);

private:
    std::unique_ptr<IPCStreamReader> m_reader;
};
