#include "ProxyCredentialHandler.h"

#include "Logging.h"
#include "files/OwnedFileReader.h"
#include "files/OwnedFolder.h"
#include "dataprotection/DataProtection.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

namespace {

const QByteArray kEntropy("MvQuillaryInstSvc proxy credentials");
// A kept credential file is a few hundred bytes; anything past this is not one.
const qint64 kMaxCredentialFileBytes = 65536;

struct Answer {
    bool answered = false;  // an HTTP answer came from the proxy
    long code = 0;          // the proxy's status (the tunnel's for HTTPS)
    std::uint32_t schemes = 0;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    auto* answer = static_cast<Answer*>(user);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(qMin<size_t>(length, 8192))).trimmed();
    static const QByteArray kName("proxy-authenticate:");
    if (line.size() > kName.size() && line.left(kName.size()).toLower() == kName) {
        const QByteArray scheme = line.mid(kName.size()).trimmed().split(' ').value(0).toLower();
        if (scheme == "basic") answer->schemes |= ProxyCredentialHandler::Basic;
        else if (scheme == "ntlm") answer->schemes |= ProxyCredentialHandler::NTLM;
        else if (scheme == "passport1.4") answer->schemes |= ProxyCredentialHandler::Passport;
        else if (scheme == "digest") answer->schemes |= ProxyCredentialHandler::Digest;
        else if (scheme == "negotiate") answer->schemes |= ProxyCredentialHandler::Negotiate;
    }
    return length;
}

size_t onBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

unsigned long curlScheme(std::uint32_t scheme) {
    switch (scheme) {
    case ProxyCredentialHandler::NTLM: return CURLAUTH_NTLM;
    case ProxyCredentialHandler::Digest: return CURLAUTH_DIGEST;
    case ProxyCredentialHandler::Negotiate: return CURLAUTH_NEGOTIATE;
    default: return CURLAUTH_BASIC;
    }
}

// One HEAD of url through proxy, with credentials when user is not empty.
Answer probe(const QString& url, const QString& proxy, std::uint32_t scheme, const QString& user, const QString& password) {
    Answer answer;
    CURL* curl = curl_easy_init();
    if (!curl) return answer;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray proxyBytes = (QStringLiteral("http://") + proxy).toUtf8();
    const QByteArray userBytes = user.toUtf8();
    QByteArray passwordBytes = password.toUtf8();
    const bool tunnel = url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyBytes.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ProxyCredentialHandler::kTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, curlScheme(scheme));
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, userBytes.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, passwordBytes.constData());
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_cleanup(curl);
    passwordBytes.fill('\0');
    if (tunnel) {
        // The proxy's part is the tunnel: once it stands, the proxy let the
        // request through, whatever the server behind it says.
        answer.code = connectCode;
        answer.answered = connectCode != 0;
    } else {
        answer.code = status;
        answer.answered = status != 0 && (rc == CURLE_OK || status == 407);
    }
    if (!answer.answered && rc != CURLE_OK)
        QYLOG(ERROR, QStringLiteral("ProxyCredentialHandler::sendRequest: the request failed: %1")
                         .arg(QString::fromUtf8(curl_easy_strerror(rc))));
    return answer;
}

bool isSuccess(long code) {
    return code >= 200 && code < 300;
}

}  // namespace

ProxyCredentialHandler::ProxyCredentialHandler(const QString& probeUrl) : m_probeUrl(probeUrl) {}

QString ProxyCredentialHandler::proxyName(const ProxyInfo& proxyInfo) {
    static const QRegularExpression host(QStringLiteral("^([A-Za-z0-9._-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])$"));
    if (!host.match(proxyInfo.hostName).hasMatch()) return QString();
    if (proxyInfo.port > 0) return proxyInfo.hostName + QLatin1Char(':') + QString::number(proxyInfo.port);
    return proxyInfo.hostName;
}

std::uint32_t ProxyCredentialHandler::chooseAuthScheme(std::uint32_t offered) {
    if (offered & (Negotiate | NTLM)) return NTLM;
    if (offered & Digest) return Digest;
    if (offered & Basic) return Basic;
    return 0;
}

int ProxyCredentialHandler::verifyCredentials(const ProxyInfo& proxyInfo, std::uint32_t& scheme) {
    const QString proxy = proxyName(proxyInfo);
    const QUrl url(m_probeUrl);
    if (proxy.isEmpty() || !url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        QYLOG(ERROR, QStringLiteral("ProxyCredentialHandler::openRequest: the proxy name or the probe address cannot be used"));
        return NetworkFailure;
    }
    // The first request without credentials learns what the proxy offers.
    Answer first = probe(m_probeUrl, proxy, scheme, QString(), QString());
    if (!first.answered) return NetworkFailure;
    std::uint32_t offered = first.schemes;
    if (first.code != 407) {
        if (!isSuccess(first.code)) return NetworkFailure;
        offered = Basic;
        QYLOG(DEBUG, QStringLiteral("Failed to query Auth scheme, default to WINHTTP_AUTH_SCHEME_BASIC"));
    }
    std::uint32_t chosen = chooseAuthScheme(offered);
    if (chosen == 0) return UnsupportedScheme;
    int result = AuthenticationRequired;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Answer answer = probe(m_probeUrl, proxy, chosen, proxyInfo.userName, proxyInfo.password);
        if (!answer.answered) return NetworkFailure;
        if (answer.code == 407) {
            chosen = chooseAuthScheme(answer.schemes);
            if (chosen == 0) return UnsupportedScheme;
            result = AuthenticationRequired;
            continue;
        }
        if (!isSuccess(answer.code)) {
            QYLOG(ERROR, QStringLiteral("ProxyCredentialHandler::queryStatusCode: the proxy answered %1").arg(answer.code));
            return NetworkFailure;
        }
        scheme = chosen;
        return Accepted;
    }
    return result;
}

QString ProxyCredentialHandler::credentialFile(const QString& host) {
    // The host named by a hash, so that no host text shapes the path.
    const QByteArray name = QCryptographicHash::hash(host.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    return KnownFolders::localAppData() + QStringLiteral("/Melverin/Melverin Quillary/ProxyCredentials/") +
           QString::fromLatin1(name) + QStringLiteral(".cred");
}

bool ProxyCredentialHandler::storeCredentials(const ProxyInfo& proxyInfo, int credentialType) {
    if (proxyInfo.hostName.isEmpty() || (proxyInfo.userName.isEmpty() && proxyInfo.password.isEmpty())) {
        QYLOG(DEBUG, QStringLiteral("ProxyCredentialHandler::storeCredentials: empty serverInfo and/or username/password"));
        return false;
    }
    QByteArray plain = QByteArray::number(credentialType) + '\0' + proxyInfo.userName.toUtf8() + '\0' +
                       proxyInfo.password.toUtf8();
    QByteArray blob;
    const bool protectedOk = DataProtection::protect(plain, kEntropy + proxyInfo.hostName.toLower().toUtf8(), blob);
    plain.fill('\0');
    bool written = false;
    if (protectedOk) {
        const QString path = credentialFile(proxyInfo.hostName);
        const QString folder = QFileInfo(path).absolutePath();
        // The folder is the account's own and private, never a link or one
        // another account made: what is planted there is moved aside.
        if (OwnedFolder::prepare(folder, OwnedFolder::Access::Private) != OwnedFolder::Status::Refused) {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                written = file.write(blob) == blob.size() && file.commit();
            }
        }
    }
    if (written)
        QYLOG(TRACE, QStringLiteral("ProxyCredentialHandler::storeCredentials: save credential of type %1 succeeded").arg(credentialType));
    else
        QYLOG(DEBUG, QStringLiteral("ProxyCredentialHandler::storeCredentials: save credential of type %1 failed. error code: %2")
                         .arg(credentialType)
                         .arg(protectedOk ? 29 : 13));
    return written;
}

bool ProxyCredentialHandler::loadCredentials(const QString& host, QString& userName, QString& password) {
    if (host.isEmpty()) return false;
    // Only the account's own regular file, read through one descriptor: a
    // link, FIFO, device, another account's file or a huge one planted in
    // its place is refused (and a FIFO never holds the reader).
    QByteArray blob;
    QString why;
    const BoundedFileReader::Result read =
        OwnedFileReader::read(credentialFile(host), UserInfo::currentUid(), kMaxCredentialFileBytes, blob, &why);
    if (read != BoundedFileReader::Result::Read) {
        if (read != BoundedFileReader::Result::Missing)
            QYLOG(WARN, QStringLiteral("ProxyCredentialHandler::loadCredentials: the kept credentials are not read: ") + why);
        return false;
    }
    QByteArray plain;
    if (!DataProtection::unprotect(blob, kEntropy + host.toLower().toUtf8(), plain)) return false;
    const QList<QByteArray> parts = plain.split('\0');
    plain.fill('\0');
    if (parts.size() != 3) return false;
    userName = QString::fromUtf8(parts.at(1));
    password = QString::fromUtf8(parts.at(2));
    return true;
}
