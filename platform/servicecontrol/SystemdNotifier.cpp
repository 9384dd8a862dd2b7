/*
 * Sends each state as one sd_notify message, and only when NOTIFY_SOCKET is set and not empty.
 */
#include "servicecontrol/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

bool SystemdNotifier::isSupervised() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

bool SystemdNotifier::notifyReady() { return send(QByteArrayLiteral("READY=1")); }

bool SystemdNotifier::notifyStopping() { return send(QByteArrayLiteral("STOPPING=1")); }

bool SystemdNotifier::notifyStatus(const QString& text) {
    QByteArray line = text.toUtf8();
    // A newline separates assignments in a notify message, so the rest of the text would be read
    // as another one.
    line.replace('\n', ' ');
    return send(QByteArrayLiteral("STATUS=") + line);
}

bool SystemdNotifier::send(const QByteArray& state) {
    if (!isSupervised()) return false;
    // The 0 keeps NOTIFY_SOCKET set for later calls. sd_notify returns a positive number only when
    // the message was sent.
    return sd_notify(0, state.constData()) > 0;
}
