#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One installed product of the vendor, as the installed-product reader
// delivers it. Which members are filled depends on the source (see
// ZelReader); source is 1 for records of the registry library, 0 for those
// of the setup INI or the product-identifier component.
struct ZelRecord {
    QString prodLineCode;
    QString release;
    QString thirdPart;  // read and copied, never exported
    QString buildNumber;
    QString identifier;
    QString productName;
    QString ProductCode;
    QString upgradeCode;
    qint32 unitType = 0;  // 5: application-level unit; 7: left out of the installed-products table
    QString installDir;
    QString packageZel;
    QString shortcut_name;
    qint32 source = 0;

    // The exported members; the identifier stands under "zel" when it has
    // the package form (contains "&"), else under "zel2".
    QVariantMap toMap() const;
};

using ZELList = QList<ZelRecord>;

Q_DECLARE_METATYPE(ZelRecord)
