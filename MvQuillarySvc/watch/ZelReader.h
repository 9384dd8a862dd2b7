#pragma once

#include "ZelRecord.h"

#include <QStringList>

// The form used to compare product identifiers: a package-form identifier
// (with "&") unchanged, a registry-form one without its braces.
QString normalizeZel(const QString& identifier);

// Reads the vendor's installed products from the installed-product registry
// library, the product-identifier component beside the program and a
// deployment's setup INI. Keeps no state but a cache of unit-type names. A
// source that cannot be read contributes nothing; no operation fails.
// Main thread only (the registry library's list is opened and closed around
// each operation, never nested).
class ZelReader {
public:
    // An identifier with at least three "&" without its last part (the build
    // number); any other text unchanged.
    static QString getZelWithoutBuild(const QString& identifier);

    // The registry's installed products; withPackages merges the component's
    // packages in front of them (mergeZelLists).
    static void getInstalledProducts(ZELList& out, bool withPackages);
    // Appends the package identifiers the registry lists.
    static void getInstalledPackageZels(QStringList& out);
    // Appends the installed products whose normalised packageZel equals packageZel.
    static void findInstalledProducts(const QString& packageZel, ZELList& out);
    // Appends every record's identifier, in order.
    static void getZelValues(const ZELList& records, QStringList& out);
    // The products of a deployment: its setup INI merged with the registry's
    // deployment data of that INI.
    static void getDeploymentProducts(const QString& deploymentIni, ZELList& out);
    // The display name of a unit type, cached for the process after the first ask.
    static QString getUnitTypeName(qint32 unitType);

    // out = second, then each record of first whose product line and release
    // (ignoring case) no record of second has.
    static void mergeZelLists(const ZELList& first, const ZELList& second, ZELList& out);

    static void readInstalledAll(ZELList& out);
    static void readDeploymentData(const QString& deploymentIni, ZELList& out);
    static void readZelPackages(ZELList& out);
    static void readSetupIniProducts(const QString& deploymentIni, ZELList& out);
    // The records of a package listing (the component's XML text).
    static void parseZelPackages(const QString& xml, ZELList& out);

    // Package identifiers read at the most: the registry library is expected
    // to end its list, but a library that never does must not hold the service.
    static constexpr int kMaxPackageIndex = 100000;
};
