#pragma once

// Writes the files the installed-product stand-ins read: the registry
// library's installed products and the component's package listing.
#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace WatchFixtures {

struct Product {
    QString identifier, prodLineCode, release, buildNumber;
    int unitType = 5;
    QString productName = QStringLiteral("Product");
    QString packageZel;
    QString thirdPart = QStringLiteral("X");
};

inline QJsonObject toJson(const Product& p) {
    return QJsonObject{{"identifier", p.identifier}, {"prodLineCode", p.prodLineCode}, {"release", p.release},
                       {"buildNumber", p.buildNumber}, {"unitType", p.unitType}, {"productName", p.productName},
                       {"productCode", "PC-" + p.identifier}, {"upgradeCode", "UC"}, {"installDir", "/opt/" + p.prodLineCode},
                       {"packageZel", p.packageZel}, {"thirdPart", p.thirdPart}, {"shortcutName", p.productName}};
}

// Writes installed.json with products, packages and the name of unit type 5.
inline void writeInstalled(const QList<Product>& products, const QStringList& packages = {},
                           const QJsonArray& failing = {}) {
    QJsonArray list;
    for (const Product& p : products) list.append(toJson(p));
    QJsonObject doc{{"products", list}, {"packages", QJsonArray::fromStringList(packages)},
                    {"unitTypes", QJsonObject{{"5", "Application"}, {"3", "Update"}}}, {"failing", failing}};
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/zel2/installed.json", QJsonDocument(doc).toJson());
}

// Writes the component's package listing (XML text as given).
inline void writePackages(const QString& xml) {
    TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/Zel/packages.xml", xml.toUtf8());
}

}  // namespace WatchFixtures
