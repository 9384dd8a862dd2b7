#pragma once

#include <QString>
#include <QVariantMap>

// What the consumable-units and product-updates requests share besides the
// client-state document's user and operating-system parts
// (createUserProfile, createOsProfile in ClientStateDocument.h).
namespace ServerRequestProfile {

// The JSON text of a request document for the log: the same document with
// the sign-in token of its user profile (at the top or one level down) left out.
QString forLog(const QVariantMap& document);

}  // namespace ServerRequestProfile
