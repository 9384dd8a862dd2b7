#include "SdsAccessRule.h"

#include "SdsHandler.h"

#include <QString>
#include <QVariantList>

namespace {

bool isMachineWide(const QString& collection) {
    return collection.compare(QLatin1String("_Asset"), Qt::CaseInsensitive) == 0 ||
           collection.compare(QLatin1String("_ProdInfo"), Qt::CaseInsensitive) == 0;
}

QString textOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

bool SdsAccessRule::admitsAnyCaller(const QVariantMap& request) {
    // Only a message that the dispatch hands to the store by its protocol:
    // a request or notification name would reach another handler first.
    if (request.contains(QStringLiteral("_REQUEST")) || request.contains(QStringLiteral("_NOTIFICATION")) ||
        textOf(request, "_PROTOCOL") != SdsHandler::kProtocol)
        return false;
    const QString command = textOf(request, "_COMMAND");
    if (command == QLatin1String("LIST") || command == QLatin1String("VERSION")) return true;
    return command == QLatin1String("FIND") && isMachineWide(textOf(request, "_COLLECTION"));
}

void SdsAccessRule::restrictReply(const QVariantMap& request, QVariantMap& reply) {
    if (textOf(request, "_COMMAND") != QLatin1String("LIST")) return;
    const QVariant data = reply.value(QStringLiteral("_DATA"));
    if (data.typeId() != QMetaType::QVariantList) return;
    QVariantList visible;
    for (const QVariant& entry : data.toList()) {
        if (isMachineWide(entry.toMap().value(QStringLiteral("_Collection")).toString())) visible << entry;
    }
    reply.insert(QStringLiteral("_DATA"), visible);
}
