#include "IPCSettings.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "localsockets/AccountLedger.h"
#include "users/UserInfo.h"

#include <QtGlobal>

namespace {

const char kDefaultKeyHex[] = "DE69039EFEEA618FC38BDDF2E3BD48D2C7D249A618DC277318C7EAD253CE1409";
const char kDefaultVectorHex[] = "F4527A4AC44C19A8";
const qint64 kDefaultMaxMessageBytes = 16 * 1024 * 1024;
const qint64 kMinMaxMessageBytes = 64 * 1024;
const int kDefaultSendTimeoutMs = 120000;
const int kMinSendTimeoutMs = 100;
const qint64 kDefaultMaxConnectionBytes = 32LL * 1024 * 1024;
const qint64 kDefaultMaxAccountBytes = 128LL * 1024 * 1024;
const qint64 kMinMaxAccountBytes = 1024 * 1024;
const int kDefaultMaxAccountConnections = 64;

qint64 integerSetting(const char* key, qint64 defaultValue, qint64 least) {
    bool ok = false;
    const qint64 v = SuiteConfig::value(QLatin1String(key), defaultValue).toLongLong(&ok);
    return ok ? qMax(v, least) : defaultValue;
}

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
    static const qint64 value = integerSetting("Ipc/MaxMessageBytes", kDefaultMaxMessageBytes, kMinMaxMessageBytes);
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

qint64 IPCSettings::maxConnectionBytes() {
    static const qint64 value =
        qMax(integerSetting("Ipc/MaxConnectionBytes", kDefaultMaxConnectionBytes, kMinMaxMessageBytes), maxMessageBytes());
    return value;
}

qint64 IPCSettings::maxAccountBytes() {
    static const qint64 value = integerSetting("Ipc/MaxAccountBytes", kDefaultMaxAccountBytes, kMinMaxAccountBytes);
    return value;
}

int IPCSettings::maxAccountConnections() {
    static const int value = static_cast<int>(
        qMin<qint64>(integerSetting("Ipc/MaxAccountConnections", kDefaultMaxAccountConnections, 1), 1 << 20));
    return value;
}

qint64 IPCSettings::serviceAccountUid() {
    static const qint64 value = [] {
        const QString name = SuiteConfig::value(QStringLiteral("Ipc/ServiceAccount"), QString()).toString().trimmed();
        uid_t uid = 0;
        if (name.isEmpty()) return qint64(-1);
        if (!UserInfo::uidOf(name, uid)) {
            QYLOG(ERROR, QStringLiteral("IPCSettings::serviceAccountUid: no account named %1").arg(name));
            return qint64(-1);
        }
        return static_cast<qint64>(uid);
    }();
    return value;
}

void IPCSettings::applyAccountLimits() {
    static const bool applied = [] {
        AccountLedger::Limits limits;
        limits.maxConnections = maxAccountConnections();
        limits.maxBytes = maxAccountBytes();
        limits.extraPrivilegedUid = serviceAccountUid();
        AccountLedger::instance().setLimits(limits);
        return true;
    }();
    (void)applied;
}
