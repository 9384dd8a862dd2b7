#include "InstSvcCommandLine.h"

InstSvcCommandLine InstSvcCommandLine::parse(const QStringList& items) {
    InstSvcCommandLine line;
    if (items.isEmpty()) {
        line.error = QStringLiteral("no client identifier");
        return line;
    }
    const QString id = items.first();
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        line.error = QStringLiteral("the client identifier has no colon");
        return line;
    }
    if (colon == 0 || colon == id.size() - 1) {
        line.error = QStringLiteral("the client identifier has an empty part");
        return line;
    }
    if (id.size() > kMaxLength) {
        line.error = QStringLiteral("the client identifier is too long");
        return line;
    }
    for (QChar c : id)
        if (c.category() == QChar::Other_Control) {
            line.error = QStringLiteral("the client identifier holds a control character");
            return line;
        }
    line.ok = true;
    line.clientId = id;
    line.testMode = items.size() > 1 && items.at(1).compare(QStringLiteral("test"), Qt::CaseInsensitive) == 0;
    return line;
}
