/*
 * Splits the single command-line item into application and user identifier, or returns a line
 * whose error tells why it was refused. The checks run in a fixed order and the first that fails
 * decides the text. ok and the identifiers are set after the last check, so a refused line carries
 * empty ones.
 */
#include "InstProxyCommandLine.h"

namespace {

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

}  // namespace

InstProxyCommandLine InstProxyCommandLine::parse(const QStringList& items) {
    InstProxyCommandLine line;
    if (items.isEmpty()) {
        line.error = QStringLiteral("no client identifier given");
        return line;
    }
    if (items.size() > 1) {
        line.error = QStringLiteral("expected one item, the client identifier, but got %1").arg(items.size());
        return line;
    }
    const QString id = items.first();
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        line.error = QStringLiteral("the client identifier has no \":\" between application and user identifier");
        return line;
    }
    // "app:u:1" gives "app" and "u:1"; "app:" and ":u" leave one side empty and are refused below.
    const QString app = id.left(colon);
    const QString user = id.mid(colon + 1);
    if (app.isEmpty() || user.isEmpty()) {
        line.error = QStringLiteral("the client identifier's application or user identifier is empty");
        return line;
    }
    if (app.size() > kMaxPartLength || user.size() > kMaxPartLength) {
        line.error = QStringLiteral("the client identifier's parts are longer than %1 characters").arg(kMaxPartLength);
        return line;
    }
    if (hasControl(id)) {
        line.error = QStringLiteral("the client identifier holds a control character");
        return line;
    }
    line.ok = true;
    line.clientId = id;
    line.appId = app;
    line.userId = user;
    return line;
}
