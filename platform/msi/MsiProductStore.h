#pragma once

#include "msi/MsiTypes.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The read side of the machine's store of installed products. One INI file,
// <commonAppData>/quillary/Installer/products.ini, holds a section per
// product code (braced, upper case) with the product's information
// ("ProductName", "VersionString", "InstallLocation", "InstanceType",
// "LocalPackage" = the cached package path, ...) and the installed state of
// each feature as "Feature.<name>" = the installer state (3 local, 2
// absent), and "UpgradeCode", the code of its family of versions that
// later versions and related-product searches name. A product is installed when its section exists. The installing
// side writes the same file.
class MsiProductStore {
public:
    static QString storeFile();
    // 5 (installed) or -1 (unknown product).
    static int queryProductState(const QString& productCode);
    // A property of the product's information. UnknownProduct (1605) for a
    // product not in the store, UnknownProperty (1608) for a missing value.
    static uint32_t getProductInfo(const QString& productCode, const QString& property, QString& value);
    // The installed feature states of the product (name -> state).
    static QMap<QString, int> featureStates(const QString& productCode);
    // The installed products whose "UpgradeCode" is upgradeCode (compared
    // without regard to case or surrounding blanks), in store order; none
    // for an empty code.
    static QStringList relatedProducts(const QString& upgradeCode);
    // The index-th of relatedProducts into productCode: Success, or
    // NoMoreItems past the last (the installer's enumeration of related
    // products, from index 0 until it fails); InvalidParameter for a
    // negative index.
    static uint32_t enumRelatedProducts(const QString& upgradeCode, int index, QString& productCode);
};

namespace MsiResult {
constexpr uint32_t UnknownProduct = 1605;
}  // namespace MsiResult
