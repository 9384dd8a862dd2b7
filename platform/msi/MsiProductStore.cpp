#include "msi/MsiProductStore.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

namespace {

QString sectionOf(const QString& productCode)
{
    return productCode.trimmed().toUpper();
}

bool known(const QString& productCode)
{
    const QString section = sectionOf(productCode);
    if (section.isEmpty()) return false;
    for (const QString& s : ProfileIni::getSectionNames(MsiProductStore::storeFile()))
        if (s.toUpper() == section) return true;
    return false;
}

}  // namespace

QString MsiProductStore::storeFile()
{
    return KnownFolders::commonAppData() + QLatin1String("/quillary/Installer/products.ini");
}

int MsiProductStore::queryProductState(const QString& productCode)
{
    return known(productCode) ? 5 : -1;
}

uint32_t MsiProductStore::getProductInfo(const QString& productCode, const QString& property, QString& value)
{
    value.clear();
    if (!known(productCode)) return MsiResult::UnknownProduct;
    for (const auto& kv : ProfileIni::getSection(storeFile(), sectionOf(productCode))) {
        if (kv.first.compare(property, Qt::CaseInsensitive) == 0) {
            value = kv.second;
            return MsiResult::Success;
        }
    }
    return MsiResult::UnknownProperty;
}

QMap<QString, int> MsiProductStore::featureStates(const QString& productCode)
{
    QMap<QString, int> states;
    if (!known(productCode)) return states;
    for (const auto& kv : ProfileIni::getSection(storeFile(), sectionOf(productCode))) {
        if (!kv.first.startsWith(QLatin1String("Feature."), Qt::CaseInsensitive)) continue;
        bool ok = false;
        const int state = kv.second.toInt(&ok);
        if (ok) states.insert(kv.first.mid(8), state);
    }
    return states;
}

QStringList MsiProductStore::relatedProducts(const QString& upgradeCode)
{
    QStringList products;
    const QString wanted = upgradeCode.trimmed();
    if (wanted.isEmpty()) return products;
    const QString file = storeFile();
    for (const QString& section : ProfileIni::getSectionNames(file)) {
        const QString code = ProfileIni::getString(file, section, QStringLiteral("UpgradeCode"), QString()).trimmed();
        if (!code.isEmpty() && code.compare(wanted, Qt::CaseInsensitive) == 0) products << section.toUpper();
    }
    return products;
}

uint32_t MsiProductStore::enumRelatedProducts(const QString& upgradeCode, int index, QString& productCode)
{
    productCode.clear();
    if (index < 0) return MsiResult::InvalidParameter;
    const QStringList products = relatedProducts(upgradeCode);
    if (index >= products.size()) return MsiResult::NoMoreItems;
    productCode = products.at(index);
    return MsiResult::Success;
}
