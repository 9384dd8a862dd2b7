#pragma once

#include "msi/MsiTypes.h"

#include <QMap>
#include <QString>

// The read side of the machine's store of installed products. One INI file,
// <commonAppData>/quillary/Installer/products.ini, holds a section per
// product code (braced, upper case) with the product's information
// ("ProductName", "VersionString", "InstallLocation", "InstanceType",
// "LocalPackage" = the cached package path, ...) and the installed state of
// each feature as "Feature.<name>" = the installer state (3 local, 2
// absent). A product is installed when its section exists. The installing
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
};

namespace MsiResult {
constexpr uint32_t UnknownProduct = 1605;
}  // namespace MsiResult
