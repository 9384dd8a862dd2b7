#include "VersionNumber.h"

#include <QStringList>

namespace {

bool parts(const QString& version, QList<qulonglong>& out) {
    if (version.trimmed().isEmpty()) return false;
    for (const QString& part : version.trimmed().split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 18) return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        out.append(part.toULongLong());
    }
    return true;
}

}  // namespace

bool VersionNumber::isValid(const QString& version) {
    QList<qulonglong> p;
    return parts(version, p);
}

int VersionNumber::compare(const QString& a, const QString& b) {
    QList<qulonglong> pa, pb;
    parts(a, pa);
    parts(b, pb);
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const qulonglong x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
