// MvQuillarySetupInt: the proxy credential check before a record is worked on.
#include "MvQuillarySetupInt.h"

#include "AppSettings.h"
#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"
#include "ProxyCredentialHandler.h"
#include "SuiteConfig.h"

namespace {

const std::uint32_t kWrongProxyAuthentication = 0x70000008;
const std::uint32_t kProxyNetworkError = 0x70000009;
const std::uint32_t kUnsupportedProxyEnvironment = 0x70000005;

}  // namespace

bool MvQuillarySetupInt::verifyProxyCredentials(ProxyInfo proxyInfo) {
    QYLOG(DEBUG, QStringLiteral("MvQuillarySetupInt::verifyProxyCredentials: proxy type(%1), host(%2), port(%3), user(%4)")
                     .arg(proxyInfo.proxyType)
                     .arg(proxyInfo.hostName)
                     .arg(proxyInfo.port)
                     .arg(proxyInfo.userName));
    if (proxyInfo.hostName.isEmpty()) return true;
    // The service never sends the password: the user's own stored
    // credentials for the host (kept by an earlier check) or the user's
    // settings supply it.
    if (proxyInfo.password.isEmpty()) {
        QString user;
        QString password;
        if (ProxyCredentialHandler::loadCredentials(proxyInfo.hostName, user, password) &&
            (proxyInfo.userName.isEmpty() || user == proxyInfo.userName)) {
            proxyInfo.userName = user;
            proxyInfo.password = password;
        } else {
            AppSettings* settings = AppSettings::instance();
            const QString settingsUser = settings->value(AppSettings::ProxyUsername).toString();
            if (!settingsUser.isEmpty() && (proxyInfo.userName.isEmpty() || settingsUser == proxyInfo.userName)) {
                proxyInfo.userName = settingsUser;
                proxyInfo.password = settings->value(AppSettings::ProxyPassword).toString();
            }
        }
    }
    const QString probeUrl = !m_probeUrl.isEmpty()
                                 ? m_probeUrl
                                 : SuiteConfig::value(QStringLiteral("Network/ProxyProbeUrl"),
                                                      QStringLiteral("https://www.melverin.com/"))
                                       .toString();
    ProxyCredentialHandler handler(probeUrl);
    std::uint32_t scheme = ProxyCredentialHandler::Basic;
    const int result = handler.verifyCredentials(proxyInfo, scheme);
    if (result == ProxyCredentialHandler::Accepted) {
        // A failed store does not fail the check.
        ProxyCredentialHandler::storeCredentials(proxyInfo, scheme == ProxyCredentialHandler::NTLM
                                                                ? ProxyCredentialHandler::DomainPassword
                                                                : ProxyCredentialHandler::Generic);
    }
    proxyInfo.password.fill(QLatin1Char('\0'));
    switch (result) {
    case ProxyCredentialHandler::Accepted:
        return true;
    case ProxyCredentialHandler::AuthenticationRequired:
        handleProxyFailure("handleWrongProxyAuthentication", kWrongProxyAuthentication);
        return false;
    case ProxyCredentialHandler::UnsupportedScheme:
        handleProxyFailure("handleUnsupportedProxyEnvironment", kUnsupportedProxyEnvironment);
        return false;
    default:
        handleProxyFailure("handleProxyNetworkError", kProxyNetworkError);
        return false;
    }
}

void MvQuillarySetupInt::handleProxyFailure(const char* name, std::uint32_t errorCode) {
    QYLOG(DEBUG, QStringLiteral("MvQuillarySetupInt::%1").arg(QLatin1String(name)));
    QVariantMap request{{QStringLiteral("_REQUEST"), QStringLiteral("NOTIFYPROXYCREDENTIALFAILURE")},
                        {QStringLiteral("ID"), _record.id},
                        {QStringLiteral("ErrorCode"), static_cast<qlonglong>(errorCode)},
                        {QStringLiteral("Source"), QStringLiteral("MvQuillarySetupInt")}};
    QVariantMap reply;
    _ipcMgr->sendToQMX(request, reply);
}
