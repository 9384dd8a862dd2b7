#include "ServerRequestProfile.h"

#include "MvQuillaryUtil.h"

namespace ServerRequestProfile {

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
