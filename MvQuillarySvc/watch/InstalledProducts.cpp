#include "InstalledProducts.h"

#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "ZelReader.h"

namespace {
// Product codes that make a record an application whatever its unit type.
const char* const kApplicationCodes[] = {"8D22EA47-63CE-40CB-A7C7-F4123D4AB8EF",
                                         "4326D0F4-4867-48A5-A3DB-ADDE347BC7B1"};
constexpr qint32 kApplicationUnit = 5;
constexpr qint32 kLeftOutUnit = 7;
constexpr int kInstalledState = 14;
constexpr int kApplicationType = 11;
}  // namespace

bool InstalledProducts::initialize() {
    QYLOG(TRACE, QStringLiteral("InstalledProducts::initialize"));
    ZELList records;
    ZelReader::getInstalledProducts(records, false);
    rebuild(records);
    QYLOG(DEBUG, QStringLiteral("InstalledProducts::initialize: Installed Products are ") +
                     MvQuillaryUtil::toLoggingString(m_products, 1));
    QYLOG(DEBUG, QStringLiteral("InstalledProducts::initialize: Installed Applications are ") +
                     MvQuillaryUtil::toLoggingString(m_applications, 1));
    return true;
}

void InstalledProducts::rebuild(const ZELList& records) {
    m_products.clear();
    m_applications.clear();
    QVariantList applications;
    for (const ZelRecord& record : records) {
        if (record.unitType == kLeftOutUnit) continue;
        const QString key = record.prodLineCode + QLatin1Char('&') + record.release;
        QVariantList list = m_products.value(key).toList();
        QVariantMap entry = record.toMap();
        entry.insert(QStringLiteral("state"), kInstalledState);
        entry.insert(QStringLiteral("prodVersion"), record.release);
        entry.insert(QStringLiteral("prodBuild"), record.buildNumber);
        entry.insert(QStringLiteral("id"), normalizeZel(record.identifier));
        const bool candidate = record.unitType == kApplicationUnit || hasApplicationCode(record);
        const bool application = candidate && !isExcludedApplication(record);
        if (application) {
            entry.insert(QStringLiteral("type"), kApplicationType);
            entry.insert(QStringLiteral("unitType"), ZelReader::getUnitTypeName(kApplicationUnit));
            applications.append(entry);
        }
        list.append(entry);
        m_products.insert(key, list);
    }
    m_applications.insert(QStringLiteral("applications"), applications);

    // Keep only product lines and releases that hold an application.
    const QString applicationName = ZelReader::getUnitTypeName(kApplicationUnit);
    for (auto it = m_products.begin(); it != m_products.end();) {
        bool hasApplication = false;
        for (const QVariant& v : it.value().toList()) {
            const QVariant unit = v.toMap().value(QStringLiteral("unitType"));
            if (unit.typeId() == QMetaType::QString && unit.toString() == applicationName) hasApplication = true;
        }
        it = hasApplication ? std::next(it) : m_products.erase(it);
    }
}

QVariantMap InstalledProducts::products() const { return m_products; }
QVariantMap InstalledProducts::applications() const { return m_applications; }

bool InstalledProducts::findProductByZel(const QString& identifier, QVariantMap& out) const {
    for (auto it = m_products.constBegin(); it != m_products.constEnd(); ++it)
        for (const QVariant& v : it.value().toList()) {
            const QVariantMap entry = v.toMap();
            const QString zel = entry.contains(QStringLiteral("zel2")) ? entry.value(QStringLiteral("zel2")).toString()
                                                                       : entry.value(QStringLiteral("zel")).toString();
            if (zel.compare(identifier, Qt::CaseInsensitive) == 0) {
                out = entry;
                return true;
            }
        }
    return false;
}

bool InstalledProducts::getProduct(const QString& key, QVariantMap& out) const {
    if (m_products.isEmpty() || !m_products.contains(key)) return false;
    const QVariantList list = m_products.value(key).toList();
    out = list.isEmpty() ? QVariantMap() : list.first().toMap();
    return true;
}

bool InstalledProducts::getProductList(const QString& key, QVariantList& out) const {
    if (!m_products.contains(key)) return false;
    out = m_products.value(key).toList();
    return true;
}

bool InstalledProducts::getApplication(const QString& id, QVariantMap& out) const {
    if (m_applications.isEmpty()) return false;
    for (const QVariant& v : m_applications.value(QStringLiteral("applications")).toList()) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("id")).toString().compare(id, Qt::CaseInsensitive) == 0) {
            out = entry;
            break;
        }
    }
    return !out.isEmpty();
}

bool InstalledProducts::contains(const QString& prodLineCode, const QString& release) const {
    return m_products.contains(prodLineCode + QLatin1Char('&') + release);
}

bool InstalledProducts::isExcludedApplication(const ZelRecord&) const {
    // No identifier fragment is excluded from becoming an application.
    return false;
}

bool InstalledProducts::hasApplicationCode(const ZelRecord& record) const {
    for (const char* code : kApplicationCodes)
        if (record.identifier.contains(QLatin1String(code), Qt::CaseInsensitive)) return true;
    return false;
}
