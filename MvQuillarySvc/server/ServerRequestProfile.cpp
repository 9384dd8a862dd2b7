#include "ServerRequestProfile.h"

#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "SysInfoUtil.h"

namespace ServerRequestProfile {

bool userProfile(QVariantMap& profile, const QString& clientId, SettingManager* settings, SessionManager* sessions,
                 bool withToken) {
    profile.insert(QStringLiteral("mvUserId"), sessions ? sessions->getMvUserId(clientId) : QString());
    profile.insert(QStringLiteral("vorxGuid"), sessions ? sessions->getVorxGuid(clientId) : QString());
    profile.insert(QStringLiteral("nativeUserName"), MvQuillarySvcUtil::getNativeUserName(clientId));
    profile.insert(QStringLiteral("lang"), settings ? settings->getLocale(clientId) : QString());
    if (!withToken || !sessions || !sessions->isSignedIn(clientId)) return true;
    const QString token = sessions->getValidSessionToken(clientId);
    if (token.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("createUserProfile: access token is invalid or expired"));
        return false;
    }
    profile.insert(QStringLiteral("oauthToken"), token);
    return true;
}

QVariantMap osProfile() {
    return {{QStringLiteral("compDescription"), SysInfoUtil::getComputerDescription()},
            {QStringLiteral("compName"), SysInfoUtil::getComputerName()},
            {QStringLiteral("name"), SysInfoUtil::getOsName()},
            {QStringLiteral("platform"), SysInfoUtil::getPlatform()},
            {QStringLiteral("sysType"), SysInfoUtil::getSystemType()},
            {QStringLiteral("version"), SysInfoUtil::getOsVersion()}};
}

namespace {
void dropToken(QVariantMap& document) {
    const QString key = QStringLiteral("userProfile");
    if (document.value(key).typeId() != QMetaType::QVariantMap) return;
    QVariantMap user = document.value(key).toMap();
    user.remove(QStringLiteral("oauthToken"));
    document.insert(key, user);
}
}  // namespace

QString forLog(const QVariantMap& document) {
    QVariantMap copy = document;
    dropToken(copy);
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap) continue;
        QVariantMap inner = it.value().toMap();
        dropToken(inner);
        it.value() = inner;
    }
    QString text;
    MvQuillaryUtil::QVariantToJson(copy, text);
    return text;
}

}  // namespace ServerRequestProfile
