#include "Asset.h"

#include "JsonWriter.h"
#include "Logging.h"

#include "MvQuillaryUtil.h"
#include "ZelReader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantList>

namespace {

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

QString upToLastAmp(const QString& text) {
    const qsizetype at = text.lastIndexOf(QLatin1Char('&'));
    return at < 0 ? text : text.left(at);
}

// A list member as JSON text; empty when missing, null, not a list or empty.
// A condition or verification expression as JSON text, by the rule the
// system watcher's periodic check uses too: any value that is there and not
// null is handed on (a list, an object, true or false); missing, null and an
// empty list give the empty text (no expression). Both layers then reach the
// same verdict for one asset, so its state does not flip between them.
QString expressionJson(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    const bool list = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    if (list && value.toList().isEmpty()) return {};
    QString text;
    if (list) return MvQuillaryUtil::QVariantToJson(value.toList(), text) ? text : QString();
    return JsonWriter::write(value, text) ? text : QString();
}

}  // namespace

Asset::Asset(const QVariantMap& data) { setData(data); }

void Asset::setData(const QVariantMap& data) {
    m_data = data;
    const QVariant id = data.value(QStringLiteral("id"));
    if (id.isValid() && !id.isNull()) m_id = normalizeZel(id.toString());
    const QVariant type = data.value(QStringLiteral("type"));
    if (type.isValid() && !type.isNull() && !isText(type)) m_type = type.toInt();
}

QString Asset::toJson() const {
    QString text;
    return MvQuillaryUtil::QVariantToJson(m_data, text) ? text : QString();
}

QVariant Asset::value(const QString& key, const QVariant& defaultValue) const {
    return m_data.value(key, defaultValue);
}

void Asset::setValue(const QString& key, const QVariant& value) {
    m_data.insert(key, value);
    if (key == QLatin1String("id")) m_id = normalizeZel(value.toString());
    else if (key == QLatin1String("type") && !isText(value)) m_type = value.toInt();
}

int Asset::state() const { return m_data.value(QStringLiteral("state")).toInt(); }

void Asset::setState(int state) { setValue(QStringLiteral("state"), state); }

QString Asset::prodLineCode() const { return m_data.value(QStringLiteral("prodLineCode")).toString(); }

bool Asset::hasZel2() const { return !m_data.value(QStringLiteral("zel2")).toString().isEmpty(); }

QString Asset::zel() const {
    return hasZel2() ? m_data.value(QStringLiteral("zel2")).toString() : m_data.value(QStringLiteral("zel")).toString();
}

void Asset::fromAppCastItem(const QVariantMap& item) {
    const QString unitType = item.value(QStringLiteral("unitType")).toString().toLower();
    const QString updateType = item.value(QStringLiteral("type")).toString().toLower();
    int type = 100;
    if (unitType == QLatin1String("ext") || unitType == QLatin1String("fp")) type = 6;
    else if (unitType == QLatin1String("rtm") || unitType == QLatin1String("prd")) type = 1;
    else if (unitType == QLatin1String("ste")) type = 0;
    else if (unitType == QLatin1String("app")) type = 11;
    else if (unitType == QLatin1String("update"))
        type = updateType == QLatin1String("servicepack")    ? 5
               : updateType == QLatin1String("updaterollup") ? 9
               : updateType == QLatin1String("hotfix")       ? 7
                                                             : 100;
    if (type == 100) QYLOG(ERROR, QStringLiteral("Unknown asset type: %1").arg(item.value(QStringLiteral("type")).toString()));
    const QString id = normalizeZel(item.value(QStringLiteral("id")).toString());
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        if (it.key() == QLatin1String("zel")) continue;
        setValue(it.key() == QLatin1String("state") ? QStringLiteral("publishState") : it.key(), it.value());
    }
    setValue(QStringLiteral("id"), id);
    setValue(QStringLiteral("type"), type);
    if (!m_data.contains(QStringLiteral("state"))) setValue(QStringLiteral("state"), 0);
    setValue(QStringLiteral("visible"), QStringLiteral("0"));
    setValue(QStringLiteral("newzel"), hasZel2() ? item.value(QStringLiteral("zel2")) : item.value(QStringLiteral("zel")));
}

void Asset::fromServiceEntity(const QVariantMap& item) {
    fromAppCastItem(item);
    setValue(QStringLiteral("type"), 20);
    setValue(QStringLiteral("unitType"), QStringLiteral("service"));
    setValue(QStringLiteral("visible"), QStringLiteral("1"));
    if (value(QStringLiteral("zel2")).toString().isEmpty()) setValue(QStringLiteral("zel2"), m_id);
    auto has = [&item](const char* key) { return item.contains(QLatin1String(key)); };
    const int serviceType = has("downloadUrl") && has("verifications") ? 4 : has("accessUrl") ? 1 : has("files") ? 2 : -1;
    setValue(QStringLiteral("serviceType"), serviceType);
}

int clampAssetStateFilter(int state) { return state >= -2 && state <= 15 ? state : 100; }

QString Asset::downloadedFile() const { return m_data.value(QStringLiteral("downloadedFile")).toString(); }

QStringList Asset::zels() const {
    return m_data.contains(QStringLiteral("zels")) ? m_data.value(QStringLiteral("zels")).toStringList()
                                                   : m_data.value(QStringLiteral("zel")).toStringList();
}

QStringList Asset::zelKeys() const {
    QStringList keys;
    for (const QString& zel : zels()) keys << (zel.contains(QLatin1Char('&')) ? upToLastAmp(zel) : normalizeZel(zel));
    return keys;
}

QString Asset::productKey() const {
    if (hasZel2()) return normalizeZel(m_data.value(QStringLiteral("zel")).toString());
    if (m_data.contains(QStringLiteral("zel"))) return upToLastAmp(m_data.value(QStringLiteral("zel")).toString());
    return QStringLiteral("%1&%2&%3").arg(prodLineCode(), m_data.value(QStringLiteral("prodVersion")).toString(),
                                          m_data.value(QStringLiteral("prodMasterId")).toString());
}

QString Asset::conditions() const { return expressionJson(m_data.value(QStringLiteral("conditions"))); }
QString Asset::verifications() const { return expressionJson(m_data.value(QStringLiteral("verifications"))); }

namespace {
QVariantMap firstFile(const QVariantMap& data) {
    QVariantList files = data.value(QStringLiteral("files")).toList();
    if (files.isEmpty()) files = data.value(QStringLiteral("file")).toList();
    return files.isEmpty() ? QVariantMap() : files.first().toMap();
}
}  // namespace

QString Asset::downloadUrl() const { return firstFile(m_data).value(QStringLiteral("url")).toString().trimmed(); }
qint64 Asset::fileSize() const { return firstFile(m_data).value(QStringLiteral("size")).toLongLong(); }
QString Asset::fileSha256() const {
    const QString hex = firstFile(m_data).value(QStringLiteral("sha256")).toString().trimmed();
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return form.match(hex).hasMatch() ? hex.toLower() : QString();
}
int Asset::fileErrorCode() const { return firstFile(m_data).value(QStringLiteral("errorCode")).toInt(); }

bool Asset::isProduct() const { return m_type == 0 || m_type == 1 || m_type == 11; }

bool Asset::hasServiceType(int mask) const {
    return m_type == 20 && (m_data.value(QStringLiteral("serviceType")).toInt() & mask) != 0;
}

bool Asset::isInstallable() const { return isProduct() || hasServiceType(6); }
bool Asset::isUpdate() const { return !isProduct() && !hasServiceType(7); }

bool Asset::isRetired() const {
    return m_data.value(QStringLiteral("publishState")).toString().compare(QLatin1String("retired"), Qt::CaseInsensitive) == 0;
}

bool Asset::isUpgradeRelease() const { return m_data.value(QStringLiteral("releaseType")).toString() == QLatin1String("Upgrade Release"); }
bool Asset::isDisplayedAsUpdate() const { return m_data.value(QStringLiteral("displayAs")).toString() == QLatin1String("update"); }
bool Asset::isChainedUpdate() const { return m_data.value(QStringLiteral("chainedUpdate")).toBool(); }

int Asset::patchMethod() const {
    const QString method = m_data.value(QStringLiteral("patchMethodType")).toString();
    if (method.compare(QLatin1String("CUMULATIVE"), Qt::CaseInsensitive) == 0) return 1;
    if (method.compare(QLatin1String("INCREMENTAL"), Qt::CaseInsensitive) == 0) return 0;
    return 2;
}

bool Asset::isReleasedNoLaterThan(const Asset& other) const {
    return m_data.value(QStringLiteral("releaseDate")).toString() <= other.value(QStringLiteral("releaseDate")).toString();
}

bool Asset::isDownloadedFileCurrent() const {
    const QFileInfo file(downloadedFile());
    if (downloadedFile().isEmpty() || !file.exists()) return false;
    const QDateTime updated =
        QDateTime::fromString(m_data.value(QStringLiteral("lastUpdatedDate")).toString(), Qt::ISODateWithMs);
    if (!updated.isValid()) return true;
    return updated.toUTC() < file.lastModified().toUTC();
}

bool Asset::applyUpgradeRelease() {
    if (!isUpgradeRelease()) return true;
    setValue(QStringLiteral("originalType"), m_data.value(QStringLiteral("type")));
    setValue(QStringLiteral("type"), 21);
    if (isDisplayedAsUpdate() && state() != 14) setValue(QStringLiteral("unitType"), QStringLiteral("update"));
    return true;
}

bool Asset::updateLaunchPath(const QString& path) {
    const bool product = isProduct();
    if (!product && !hasServiceType(2)) return false;
    QString candidate = path;
    if (product && candidate.isEmpty()) {
        ZELList records;
        ZelReader::findInstalledProducts(m_id, records);
        const QString version = m_data.value(QStringLiteral("prodVersion")).toString();
        for (const ZelRecord& record : std::as_const(records)) {
            if (record.release.compare(version, Qt::CaseInsensitive) != 0) continue;
            if (record.prodLineCode.compare(prodLineCode(), Qt::CaseInsensitive) != 0) continue;
            if (MvQuillaryUtil::getLaunchPath(record.shortcut_name, candidate)) break;
            candidate.clear();
        }
    }
    if (candidate.isEmpty() ||
        candidate.compare(m_data.value(QStringLiteral("launchPath")).toString(), Qt::CaseInsensitive) == 0)
        return false;
    setValue(QStringLiteral("launchPath"), candidate);
    QYLOG(DEBUG, QStringLiteral("Asset::updateLaunchPath: new launchPath for %1: %2").arg(m_id, candidate));
    return true;
}

void Asset::dump() const { QYLOG(DEBUG, QStringLiteral("Asset: %1\t%2").arg(m_id, toJson())); }

QString Asset::packageFileName(const QString& url) {
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid()) return QString();
    // Decoded, so "%2E%2E" or "%2F" is checked as what it stands for.
    const QString path = parsed.path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return isValidId(name) ? name : QString();
}

bool Asset::isValidId(const QString& id) {
    if (id.isEmpty() || id.size() > 512 || id == QLatin1String(".") || id == QLatin1String("..")) return false;
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
        if (QStringLiteral("/\\\"'<>|*?").contains(c)) return false;
    }
    return true;
}
