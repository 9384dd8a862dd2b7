#include "ZelReader.h"

#include <QStringList>

QString normalizeZel(const QString& zel) {
    if (zel.contains(QLatin1Char('&'))) return zel;
    QString normal = zel;
    normal.remove(QLatin1Char('{'));
    normal.remove(QLatin1Char('}'));
    return normal;
}

QString ZelReader::getZelWithoutBuild(const QString& zel) {
    if (zel.count(QLatin1Char('&')) < 3) return zel;
    QStringList parts = zel.split(QLatin1Char('&'));
    parts.removeLast();
    return parts.join(QLatin1Char('&'));
}
