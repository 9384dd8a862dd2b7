// Stand-in for the update-condition library. Expressions are JSON:
//   true, false                        yes, no
//   [e, ...] or {"all": [e, ...]}      yes when every e is yes; no when one is no
//   {"any": [e, ...]}                  yes when one e is yes; no when every e is no
//   {"not": e}                         the opposite of e ("cannot tell" stays)
//   {"member": NAME, "op": OP, "value": TEXT}
//       a member of the product information: OP "exists", "equals" (text,
//       ignoring case), "contains", or a version comparison "<", "<=", "==",
//       ">=", ">" (numeric parts, split as the service compares versions)
//   {"path": WINDOWS-PATH, "op": "exists"}   a file or folder on this machine
// Anything else, and a member test without product information, is "cannot
// tell" (-1). Every call is recorded, one line each, in
// <ProgramData>/Melverin/MvUpdateCondition/calls.log when that folder exists.
#include "MvUpdateCondition.h"

#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

constexpr int kYes = 1, kNo = 0, kCannotTell = -1;
constexpr int kMaxDepth = 64;


int memberTest(const QJsonObject& info, bool haveInfo, const QJsonObject& e) {
    if (!haveInfo) return kCannotTell;
    const QString name = e.value(QStringLiteral("member")).toString();
    const QString op = e.value(QStringLiteral("op")).toString();
    const QString value = e.value(QStringLiteral("value")).toString();
    if (op == QLatin1String("exists")) return info.contains(name) ? kYes : kNo;
    if (!info.contains(name)) return kNo;
    const QString actual = info.value(name).toVariant().toString();
    if (op == QLatin1String("equals")) return actual.compare(value, Qt::CaseInsensitive) == 0 ? kYes : kNo;
    if (op == QLatin1String("contains")) return actual.contains(value, Qt::CaseInsensitive) ? kYes : kNo;
    const int c = MvQuillaryUtil::compareVersionParts(actual, value);
    if (op == QLatin1String("<")) return c < 0 ? kYes : kNo;
    if (op == QLatin1String("<=")) return c <= 0 ? kYes : kNo;
    if (op == QLatin1String("==")) return c == 0 ? kYes : kNo;
    if (op == QLatin1String(">=")) return c >= 0 ? kYes : kNo;
    if (op == QLatin1String(">")) return c > 0 ? kYes : kNo;
    return kCannotTell;
}

int evaluate(const QJsonValue& e, const QJsonObject& info, bool haveInfo, int depth);

int combine(const QJsonArray& items, bool all, const QJsonObject& info, bool haveInfo, int depth) {
    bool unknown = false;
    for (const QJsonValue& item : items) {
        const int r = evaluate(item, info, haveInfo, depth + 1);
        if (r == (all ? kNo : kYes)) return r;
        if (r < 0) unknown = true;
    }
    return unknown ? kCannotTell : (all ? kYes : kNo);
}

int evaluate(const QJsonValue& e, const QJsonObject& info, bool haveInfo, int depth) {
    if (depth > kMaxDepth) return kCannotTell;
    if (e.isBool()) return e.toBool() ? kYes : kNo;
    if (e.isArray()) return combine(e.toArray(), true, info, haveInfo, depth);
    if (!e.isObject()) return kCannotTell;
    const QJsonObject o = e.toObject();
    if (o.contains(QStringLiteral("all"))) return combine(o.value(QStringLiteral("all")).toArray(), true, info, haveInfo, depth);
    if (o.contains(QStringLiteral("any"))) return combine(o.value(QStringLiteral("any")).toArray(), false, info, haveInfo, depth);
    if (o.contains(QStringLiteral("not"))) {
        const int r = evaluate(o.value(QStringLiteral("not")), info, haveInfo, depth + 1);
        return r < 0 ? r : (r == kYes ? kNo : kYes);
    }
    if (o.contains(QStringLiteral("member"))) return memberTest(info, haveInfo, o);
    if (o.contains(QStringLiteral("path")) && o.value(QStringLiteral("op")).toString() == QLatin1String("exists"))
        return QFileInfo::exists(KnownFolders::fromWindowsPath(o.value(QStringLiteral("path")).toString())) ? kYes : kNo;
    return kCannotTell;
}

void record(const char* function, const QString& info, const QString& expression, int result) {
    const QString folder = KnownFolders::commonAppData() + QStringLiteral("/Melverin/MvUpdateCondition");
    if (!QFileInfo(folder).isDir()) return;
    QFile log(folder + QStringLiteral("/calls.log"));
    if (log.open(QIODevice::Append))
        log.write(QStringLiteral("%1 %2 %3 -> %4\n").arg(QLatin1String(function), info, expression).arg(result).toUtf8());
}

int check(const char* function, const char* productInfo, const char* expression) {
    const QString infoText = QString::fromUtf8(productInfo ? productInfo : "");
    const QString exprText = QString::fromUtf8(expression ? expression : "");
    QJsonParseError error{};
    const QJsonDocument expr = QJsonDocument::fromJson(("[" + exprText + "]").toUtf8(), &error);
    int result = kCannotTell;
    if (error.error == QJsonParseError::NoError && expr.array().size() == 1) {
        const QJsonDocument info = QJsonDocument::fromJson(infoText.toUtf8());
        result = evaluate(expr.array().first(), info.object(), info.isObject(), 0);
    }
    record(function, infoText, exprText, result);
    return result;
}

}  // namespace

extern "C" {

int MvUpdateCheckVerification(const char* productInfo, const char* verifications) {
    return check("MvUpdateCheckVerification", productInfo, verifications);
}

int MvUpdateCheckCondition(const char* productInfo, const char* conditions) {
    return check("MvUpdateCheckCondition", productInfo, conditions);
}

}  // extern "C"
