#include "IPCMessageRole.h"

namespace {

bool sameKey(const QVariantMap& a, const QVariantMap& b, const QString& key) {
    return a.contains(key) && b.contains(key) && a.value(key).toString() == b.value(key).toString();
}

}  // namespace

bool IPCMessageRole::isInitiated(const QVariantMap& message, const QVariantMap* pending) {
    static const QString kProtocol = QStringLiteral("_PROTOCOL");
    static const QString kVersion = QStringLiteral("_VERSION");
    static const QString kRequest = QStringLiteral("_REQUEST");
    static const QString kCommand = QStringLiteral("_COMMAND");
    if (!message.contains(kProtocol) || !message.contains(kVersion)) return false;
    if (pending && sameKey(message, *pending, kProtocol) && sameKey(message, *pending, kVersion) &&
        (sameKey(message, *pending, kRequest) || sameKey(message, *pending, kCommand)))
        return false;
    return true;
}
