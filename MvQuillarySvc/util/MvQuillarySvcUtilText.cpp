// Small text helpers over client identifiers and request maps.
#include "MvQuillarySvcUtil.h"

namespace MvQuillarySvcUtil {

// The first colon divides, so later ones stay in userId. "app:" returns true with an empty userId,
// while "app" returns false. appId must not be the same object as clientId, which is read again
// after appId is written.
bool splitClientId(const QString& clientId, QString& appId, QString& userId) {
    const qsizetype colon = clientId.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        appId = clientId;
        userId.clear();
        return false;
    }
    appId = clientId.left(colon);
    userId = clientId.mid(colon + 1);
    return true;
}

QString getAppIdFromClientId(const QString& clientId) {
    QString appId, userId;
    splitClientId(clientId, appId, userId);
    return appId;
}

QString getUserIdFromClientId(const QString& clientId) {
    QString appId, userId;
    splitClientId(clientId, appId, userId);
    return userId;
}

bool sameUserId(const QString& a, const QString& b) {
    const qsizetype dashA = a.indexOf(QLatin1Char('-'));
    const qsizetype dashB = b.indexOf(QLatin1Char('-'));
    if (dashA < 0 || dashB < 0) return a == b;
    // The part before the first dash ignores case and the rest does not: "CORP-bob" equals
    // "corp-bob" but not "corp-Bob".
    return QStringView(a).left(dashA).compare(QStringView(b).left(dashB), Qt::CaseInsensitive) == 0 &&
           QStringView(a).mid(dashA + 1) == QStringView(b).mid(dashB + 1);
}

bool sameClientId(const QString& a, const QString& b) {
    QString appA, userA, appB, userB;
    const bool splitA = splitClientId(a, appA, userA);
    const bool splitB = splitClientId(b, appB, userB);
    // Without this test "app" and "app:" would count as equal, as both have an empty user.
    if (splitA != splitB) return false;
    return appA.compare(appB, Qt::CaseInsensitive) == 0 && sameUserId(userA, userB);
}

QString getNativeUserName(const QString& clientId) {
    QString user = getUserIdFromClientId(clientId);
    const qsizetype dash = user.indexOf(QLatin1Char('-'));
    // Only the first dash is replaced, the one sameUserId divides at: "app:corp-bob-x" gives
    // "corp\bob-x".
    if (dash >= 0) user.replace(dash, 1, QLatin1Char('\\'));
    return user;
}

QString getLowerCaseValue(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    return it == map.constEnd() ? QString() : it.value().toString().toLower();
}

// A missing key reads as an empty string, so it equals an empty expected value.
bool isValueEqual(const QVariantMap& map, const QString& key, const QString& expected) {
    return getLowerCaseValue(map, key).compare(expected, Qt::CaseInsensitive) == 0;
}

}  // namespace MvQuillarySvcUtil
