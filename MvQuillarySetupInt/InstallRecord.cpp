#include "InstallRecord.h"

#include <climits>
#include <cmath>

namespace {

bool isWholeNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double: {
        // Only a double inside the 64-bit range may be converted (and a NaN
        // fails both comparisons); past it the conversion is undefined.
        const double d = v.toDouble();
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
        return d == std::trunc(d);
    }
    default:
        return false;
    }
}

// A text member: absent gives empty; anything but text (or, with numbers,
// a whole number) is refused.
bool text(const QVariantMap& map, const QString& key, QString& out, QString& error, bool numbers = false) {
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) {
        out.clear();
        return true;
    }
    if (it->typeId() == QMetaType::QString) {
        out = it->toString();
    } else if (numbers && isWholeNumber(*it)) {
        out = QString::number(it->toLongLong());
    } else {
        error = key + QStringLiteral(" is not a text");
        return false;
    }
    if (out.size() > InstallRecord::kMaxTextLength) {
        error = key + QStringLiteral(" is too long");
        return false;
    }
    return true;
}

bool integer(const QVariantMap& map, const QString& key, int& out, QString& error) {
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) {
        out = 0;
        return true;
    }
    if (isWholeNumber(*it) && it->toLongLong() >= INT_MIN && it->toLongLong() <= INT_MAX) {
        out = static_cast<int>(it->toLongLong());
        return true;
    }
    error = key + QStringLiteral(" is not a whole number");
    return false;
}

}  // namespace

bool InstallRecord::isProduct() const {
    return installType.compare(QStringLiteral("Product"), Qt::CaseInsensitive) == 0;
}

InstallRecord::Status InstallRecord::parse(const QVariantMap& reply, InstallRecord& record, QString& id, QString& error) {
    id.clear();
    if (!reply.contains(QStringLiteral("ID"))) return Status::Empty;
    QString readId;
    if (!text(reply, QStringLiteral("ID"), readId, error, true)) return Status::Malformed;
    id = readId;
    if (readId.isEmpty()) {
        error = QStringLiteral("ID is empty");
        return Status::Malformed;
    }
    InstallRecord r;
    r.id = readId;
    if (!text(reply, QStringLiteral("INSTALLTYPE"), r.installType, error) ||
        !text(reply, QStringLiteral("INSTALLPATH"), r.installPath, error) ||
        !text(reply, QStringLiteral("CONTENTPATH"), r.contentPath, error) ||
        !text(reply, QStringLiteral("UPDATEPATH"), r.updatePath, error) ||
        !text(reply, QStringLiteral("LANGUAGE"), r.language, error) ||
        !text(reply, QStringLiteral("INSTALLFILE"), r.installFile, error) ||
        !text(reply, QStringLiteral("OPTIONS"), r.installOptions, error) ||
        !text(reply, QStringLiteral("OPTIONS_II"), r.installOptionsII, error) ||
        !text(reply, QStringLiteral("SUCCESSCODE"), r.successCode, error, true))
        return Status::Malformed;
    const QVariant configurable = reply.value(QStringLiteral("CONFIGURABLE"));
    if (configurable.typeId() == QMetaType::Bool) {
        r.configurable = configurable.toBool();
    } else if (isWholeNumber(configurable) && (configurable.toLongLong() == 0 || configurable.toLongLong() == 1)) {
        r.configurable = configurable.toLongLong() == 1;
    } else if (configurable.isValid() && !configurable.isNull()) {
        error = QStringLiteral("CONFIGURABLE is not a bool");
        return Status::Malformed;
    }
    const QVariant proxy = reply.value(QStringLiteral("PROXYINFO"));
    if (proxy.isValid() && !proxy.isNull()) {
        if (proxy.typeId() != QMetaType::QVariantMap) {
            error = QStringLiteral("PROXYINFO is not a map");
            return Status::Malformed;
        }
        const QVariantMap p = proxy.toMap();
        if (!integer(p, QStringLiteral("_PROXYTYPE"), r.proxyInfo.proxyType, error) ||
            !integer(p, QStringLiteral("_PROXYPORT"), r.proxyInfo.port, error) ||
            !text(p, QStringLiteral("_PROXYHOSTNAME"), r.proxyInfo.hostName, error) ||
            !text(p, QStringLiteral("_PROXYUSERNAME"), r.proxyInfo.userName, error) ||
            !text(p, QStringLiteral("_PROXYPASSWORD"), r.proxyInfo.password, error))
            return Status::Malformed;
        if (r.proxyInfo.port < 0 || r.proxyInfo.port > 65535) {
            error = QStringLiteral("_PROXYPORT is out of range");
            return Status::Malformed;
        }
    }
    if (r.installFile.isEmpty()) {
        error = QStringLiteral("INSTALLFILE is missing");
        return Status::Malformed;
    }
    const bool knownType = r.isProduct() || r.installType.compare(QStringLiteral("InstallAny"), Qt::CaseInsensitive) == 0 ||
                           r.installType.compare(QStringLiteral("Update"), Qt::CaseInsensitive) == 0;
    if (!knownType) {
        error = QStringLiteral("INSTALLTYPE \"%1\" is not a known record type").arg(r.installType.left(64));
        return Status::Malformed;
    }
    r.language.replace(QLatin1Char('_'), QLatin1Char('-'));
    record = r;
    return Status::Record;
}
