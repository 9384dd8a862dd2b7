// MvQuillarySetupInt: requests of the install servers' clients (and of the
// service on the program's own connection).
#include "MvQuillarySetupInt.h"

#include "Logging.h"
#include "MvQuillaryIPCServer.h"

#include <QFileInfo>

void MvQuillarySetupInt::processIPCMessage(const QVariantMap& message, QVariantMap& result) {
    result = message;
    result.remove(MvQuillaryIPCServer::kPeerUidKey);
    result.remove(MvQuillaryIPCServer::kPeerPidKey);
    result.insert(QStringLiteral("_STATUS"), QStringLiteral("SUCCESS"));
    const QString request = message.value(QStringLiteral("_REQUEST")).toString();
    if (request.isEmpty()) return;
    if (request == QLatin1String("START")) {
        const QVariant parameters = message.value(QStringLiteral("_PARAMETERS"));
        if (parameters.typeId() == QMetaType::QVariantMap) {
            _setupExePath = parameters.toMap().value(QStringLiteral("SETUPEXEPATH")).toString();
            _cmdLine = parameters.toMap().value(QStringLiteral("COMMANDLINE")).toString();
        }
        if (!_setupExePath.isEmpty() && QFileInfo(_setupExePath).isFile()) {
            installProduct();
        } else {
            result.insert(QStringLiteral("_STATUS"), QStringLiteral("ERROR"));
            result.insert(QStringLiteral("_ERRORSTRING"), QStringLiteral("%1 does not exist").arg(_setupExePath));
            result.insert(QStringLiteral("_ERRORCODE"), 2);
        }
        return;
    }
    if (request == QLatin1String("SUBSCRIBE")) {
        emit clientSubscribed();
        return;
    }
    // Every other request works on a setup-engine session, which is not
    // initialised here.
    result.insert(QStringLiteral("_STATUS"), QStringLiteral("ERROR"));
    result.insert(QStringLiteral("_ERRORCODE"), 1);
    result.insert(QStringLiteral("_ERRORSTRING"), QStringLiteral("Setup is not initialized"));
}
