#pragma once

#include <QByteArray>
#include <QString>

// The IPC library's settings, read from the suite's shared settings
// (SuiteConfig, keys "Ipc/...") once per process, on first use, safely from
// any thread. Every deliverable must see the same key and vector; the
// built-in defaults are that shared pair.
class IPCSettings {
public:
    // The 32-byte Blowfish key ("Ipc/BlowfishKey", 64 hex digits). A value
    // that is not 64 hex digits is logged and the built-in key is used.
    static const QByteArray& blowfishKey();
    // The 8-byte initialisation vector ("Ipc/BlowfishVector", 16 hex digits),
    // with the same fallback.
    static const QByteArray& blowfishVector();
    // Most bytes one connection may hold unconsumed (an incomplete message
    // plus messages waiting to be handled) before it is dropped
    // ("Ipc/MaxMessageBytes", default 16 MiB, at least 64 KiB).
    static qint64 maxMessageBytes();
    // Default time-out of a blocking send, in milliseconds
    // ("Ipc/SendTimeoutMs", default 120000, at least 100).
    static int sendTimeoutMs();
    // Most bytes one connection may hold (unparsed text plus messages
    // waiting) before it stops reading ("Ipc/MaxConnectionBytes", default
    // 32 MiB, never below maxMessageBytes()).
    static qint64 maxConnectionBytes();
    // Most bytes all connections of one peer account may hold together before
    // they stop reading ("Ipc/MaxAccountBytes", default 128 MiB, at least
    // 1 MiB). Root and the service's account are not limited.
    static qint64 maxAccountBytes();
    // Most connections one peer account may hold open in this process, over
    // all its servers ("Ipc/MaxAccountConnections", default 64, at least 1).
    static int maxAccountConnections();
    // The uid of the service's own account ("Ipc/ServiceAccount", a login
    // name; default none: the service runs as root); -1 when none. Clients
    // of the service's names accept a server of root, of their own account
    // or of this account.
    static qint64 serviceAccountUid();
    // Hands the account limits above to the process's AccountLedger; the
    // servers and clients call it before their first connection.
    static void applyAccountLimits();

    static const char* defaultKeyHex();
    static const char* defaultVectorHex();

private:
    static QByteArray hexSetting(const QString& key, const char* defaultHex, int bytes);
};
