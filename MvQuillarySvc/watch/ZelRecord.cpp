#include "ZelRecord.h"

QVariantMap ZelRecord::toMap() const {
    QVariantMap map;
    map.insert(QStringLiteral("buildNumber"), buildNumber);
    map.insert(QStringLiteral("installDir"), installDir);
    map.insert(QStringLiteral("packageZel"), packageZel);
    map.insert(QStringLiteral("ProductCode"), ProductCode);
    map.insert(QStringLiteral("prodLineCode"), prodLineCode);
    map.insert(QStringLiteral("productName"), productName);
    map.insert(QStringLiteral("release"), release);
    map.insert(QStringLiteral("unitType"), unitType);
    map.insert(QStringLiteral("upgradeCode"), upgradeCode);
    map.insert(QStringLiteral("shortcut_name"), shortcut_name);
    map.insert(identifier.contains(QLatin1Char('&')) ? QStringLiteral("zel") : QStringLiteral("zel2"), identifier);
    return map;
}
