// MvQuillarySetupInt: requests of the install servers' clients (and of the
// service on the program's own connection).
#include "MvQuillarySetupInt.h"

#include "Logging.h"
#include "MvQuillaryIPCServer.h"
#include "api/MvQuillarySetup.h"

#include <QFileInfo>
#include <QTimer>

void MvQuillarySetupInt::processIPCMessage(const QVariantMap& message, QVariantMap& result) {
    result = message;
    result.remove(MvQuillaryIPCServer::kPeerUidKey);
    result.remove(MvQuillaryIPCServer::kPeerPidKey);
    result.insert(QStringLiteral("_STATUS"), QStringLiteral("SUCCESS"));
    const QString request = message.value(QStringLiteral("_REQUEST")).toString();
    if (request.isEmpty()) return;
    const QVariantMap parameters = message.value(QStringLiteral("_PARAMETERS")).toMap();
    const auto fail = [&result](int code, const QString& text) {
        result.insert(QStringLiteral("_STATUS"), QStringLiteral("ERROR"));
        if (code >= 0) result.insert(QStringLiteral("_ERRORCODE"), code);
        if (!text.isEmpty()) result.insert(QStringLiteral("_ERRORSTRING"), text);
    };
    if (request == QLatin1String("START")) {
        if (message.value(QStringLiteral("_PARAMETERS")).typeId() == QMetaType::QVariantMap) {
            _setupExePath = parameters.value(QStringLiteral("SETUPEXEPATH")).toString();
            _cmdLine = parameters.value(QStringLiteral("COMMANDLINE")).toString();
        }
        if (!_setupExePath.isEmpty() && QFileInfo(_setupExePath).isFile()) {
            _initialized = false;
            installProduct();
        } else {
            fail(2, QStringLiteral("%1 does not exist").arg(_setupExePath));
        }
        return;
    }
    if (request == QLatin1String("SUBSCRIBE")) {
        emit clientSubscribed();
        return;
    }
    if (!_initialized || !_setup) {
        fail(1, QStringLiteral("Setup is not initialized"));
        return;
    }
    if (request == QLatin1String("SETINSTALLPATH")) {
        _setup->setInstallPath(parameters.value(QStringLiteral("_INSTALLPATH")).toString());
        if (!_setup->checkDiskSpace()) {
            QList<QVariant> drives;
            _setup->getDiskCost(drives);
            fail(3, QStringLiteral("Out of disk space"));
            result.insert(QStringLiteral("_DISKCOST"), QVariantList(drives));
        }
    } else if (request == QLatin1String("GETDISKCOST")) {
        QList<QVariant> drives;
        _setup->getDiskCost(drives);
        result.insert(QStringLiteral("_DISKCOST"), QVariantList(drives));
    } else if (request == QLatin1String("START_INSTALL")) {
        emit run();
    } else if (request == QLatin1String("PAUSE_INSTALL")) {
        pause();
    } else if (request == QLatin1String("RESUME_INSTALL")) {
        resume();
    } else if (request == QLatin1String("CANCEL_INSTALL")) {
        if (_setup->isCancelEnabled())
            QTimer::singleShot(0, this, &MvQuillarySetupInt::onCancel);
        else
            fail(-1, QString());
    } else if (request == QLatin1String("GETPROPERTY") || request == QLatin1String("SETPROPERTY") ||
               request == QLatin1String("GETCOMPONENTPROPERTY") || request == QLatin1String("SETCOMPONENTPROPERTY")) {
        QVariantMap results;
        const QString property = parameters.value(QStringLiteral("_PROPERTY")).toString();
        const QString component = parameters.value(QStringLiteral("_COMPONENT")).toString();
        const QString value = parameters.value(QStringLiteral("_VALUE")).toString();
        bool ok = true;
        QString found;
        if (request == QLatin1String("GETPROPERTY")) {
            ok = _setup->getProperty(property, found);
        } else if (request == QLatin1String("SETPROPERTY")) {
            _setup->setProperty(property, value);
        } else if (request == QLatin1String("GETCOMPONENTPROPERTY")) {
            ok = _setup->getComponentProperty(component, property, found);
        } else {
            _setup->setComponentProperty(component, property, value);
        }
        if (ok && request.startsWith(QLatin1String("GET"))) results.insert(QStringLiteral("_VALUE"), found);
        if (ok)
            result.insert(QStringLiteral("_RESULTS"), results);
        else
            fail(-1, QString());
    }
}
