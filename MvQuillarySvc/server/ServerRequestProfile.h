#pragma once

#include <QString>
#include <QVariantMap>

class SessionManager;
class SettingManager;

// The user and operating-system parts that the consumable-units and
// product-updates requests send along: the same members, with the same
// sources, as those parts of the client-state document.
namespace ServerRequestProfile {

// lang, mvUserId, nativeUserName, vorxGuid, and oauthToken when withToken is
// set and the user is signed in. False only when a token is wanted, the user
// is signed in and no valid token is available.
bool userProfile(QVariantMap& profile, const QString& clientId, SettingManager* settings, SessionManager* sessions,
                 bool withToken);

// compDescription, compName, name, platform, sysType, version.
QVariantMap osProfile();

// The JSON text of a request document for the log: the same document with
// the sign-in token of its user profile (at the top or one level down) left out.
QString forLog(const QVariantMap& document);

}  // namespace ServerRequestProfile
