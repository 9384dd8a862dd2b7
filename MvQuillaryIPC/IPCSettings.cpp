#include "IPCSettings.h"

#include "Logging.h"
#include "SuiteConfig.h"

#include <QtGlobal>

namespace {

const char kDefaultKeyHex[] = "DE69039EFEEA618FC38BDDF2E3BD48D2C7D249A618DC277318C7EAD253CE1409";
const char kDefaultVectorHex[] = "F4527A4AC44C19A8";
const qint64 kDefaultMaxMessageBytes = 16 * 1024 * 1024;
const qint64 kMinMaxMessageBytes = 64 * 1024;
const int kDefaultSendTimeoutMs = 120000;
const int kMinSendTimeoutMs = 100;

bool isHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

}  // namespace

const char* IPCSettings::defaultKeyHex() { return kDefaultKeyHex; }
const char* IPCSettings::defaultVectorHex() { return kDefaultVectorHex; }

QByteArray IPCSettings::hexSetting(const QString& key, const char* defaultHex, int bytes) {
    const QString text = SuiteConfig::value(key, QString::fromLatin1(defaultHex)).toString().trimmed();
    if (text.size() == bytes * 2 && isHex(text)) return QByteArray::fromHex(text.toLatin1());
    // The value itself is a secret: only its shape is logged.
    QYLOG(ERROR, QStringLiteral("IPCSettings::hexSetting: %1 is not %2 hex digits; using the built-in value")
                     .arg(key)
                     .arg(bytes * 2));
    return QByteArray::fromHex(QByteArray(defaultHex));
}

const QByteArray& IPCSettings::blowfishKey() {
    static const QByteArray key = hexSetting(QStringLiteral("Ipc/BlowfishKey"), kDefaultKeyHex, 32);
    return key;
}

const QByteArray& IPCSettings::blowfishVector() {
    static const QByteArray vector = hexSetting(QStringLiteral("Ipc/BlowfishVector"), kDefaultVectorHex, 8);
    return vector;
}

qint64 IPCSettings::maxMessageBytes() {
    static const qint64 value = [] {
        bool ok = false;
        const qint64 v = SuiteConfig::value(QStringLiteral("Ipc/MaxMessageBytes"), kDefaultMaxMessageBytes)
                             .toLongLong(&ok);
        return ok ? qMax(v, kMinMaxMessageBytes) : kDefaultMaxMessageBytes;
    }();
    return value;
}

int IPCSettings::sendTimeoutMs() {
    static const int value = [] {
        bool ok = false;
        const int v = SuiteConfig::value(QStringLiteral("Ipc/SendTimeoutMs"), kDefaultSendTimeoutMs).toInt(&ok);
        return ok ? qMax(v, kMinSendTimeoutMs) : kDefaultSendTimeoutMs;
    }();
    return value;
}
