#pragma once

#include <QString>

// Tells systemd (a unit of Type=notify) how the service is doing, through
// the socket named by NOTIFY_SOCKET. Without that variable (the service runs
// in the foreground, not under systemd) every call does nothing. Callable
// from any thread.
class SystemdNotifier {
public:
    // True when NOTIFY_SOCKET is set.
    static bool isSupervised();
    // "READY=1": start-up has finished. True when the message was sent.
    static bool notifyReady();
    // "STOPPING=1": the service has begun to stop.
    static bool notifyStopping();
    // "STATUS=<text>": a one-line status shown by systemctl status.
    static bool notifyStatus(const QString& text);

private:
    static bool send(const QByteArray& state);
};
