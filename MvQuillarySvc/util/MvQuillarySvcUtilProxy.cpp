// Proxy discovery for a URL and the proxy-list text it yields.
#include "MvQuillarySvcUtil.h"

#include "AsUser.h"
#include "Logging.h"
#include "process/FileSystemIdentity.h"
#include "process/ProcessLauncher.h"
#include "proxy/ProxyDiscovery.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

// host and port of "host:port" or "[IPv6 address]:port" (host then without
// the brackets; a port outside 0-65535 or not a number gives 0); false unless
// the text is of one of these forms.
bool hostAndPort(const QString& text, QString& host, int& port) {
    QString hostPart;
    QString portPart;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 2 || text.indexOf(QLatin1Char(']')) != close) return false;
        hostPart = text.mid(1, close - 1);
        portPart = text.mid(close + 2);
        if (portPart.contains(QLatin1Char(':'))) return false;
    } else {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() != 2) return false;
        hostPart = parts.at(0);
        portPart = parts.at(1);
    }
    host = hostPart;
    bool ok = false;
    port = portPart.toInt(&ok, 10);
    // A port that is not a number, or none a socket can have, counts as 0.
    if (!ok || port < 0 || port > 65535) port = 0;
    return true;
}

const QString kDiscoveryProgramName = QStringLiteral("MvQuillaryProxyDiscovery");
// A PAC script or WPAD that does not answer must not hold the caller for ever.
const int kDiscoveryTimeoutMs = 60000;

// What the discovery program printed for its one URL: true with the list
// for "ok <list>".
bool listFromOutput(const QByteArray& output, QString& list) {
    const QByteArray line = output.left(output.indexOf('\n'));
    if (line == "ok") {
        list.clear();
        return true;
    }
    if (!line.startsWith("ok ")) return false;
    list = QString::fromUtf8(line.mid(3));
    return true;
}

}  // namespace

namespace MvQuillarySvcUtil {

QString proxyDiscoveryProgram() {
    return KnownFolders::applicationFolder() + QLatin1Char('/') + kDiscoveryProgramName;
}

bool proxyListForUrlAsUser(const QString& user, const QString& url, QString& list) {
    list.clear();
    // Opening and checking the program, and starting it as the user, take the service's own rights.
    const AsUser::AsService service;
    ProgramFile program;
    uint32_t code = 0;
    if (!openVerifiedProgram(proxyDiscoveryProgram(), program, code)) return false;
    int error = 0;
    const std::optional<UserAccount> account = getUserToken(user, error);
    if (!account) return false;
    const int output = ::memfd_create("proxy-discovery", MFD_CLOEXEC);
    if (output < 0) {
        QYLOG(ERROR, QStringLiteral("detectProxyForUrl: no output buffer (%1)").arg(errno));
        return false;
    }
    ProcessLauncher::Options options;
    options.standardOutput = output;
    options.timeoutMs = kDiscoveryTimeoutMs;
    const ProcessLauncher::Result result = ProcessLauncher::run(program, {url}, &*account, options);
    QByteArray printed;
    if (result.started && !result.signaled && ::lseek(output, 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while (printed.size() < 65536 && (n = ::read(output, buffer, sizeof(buffer))) > 0) printed.append(buffer, n);
    }
    ::close(output);
    if (!result.started || result.signaled || !listFromOutput(printed, list)) {
        QYLOG(ERROR, QStringLiteral("detectProxyForUrl: discovery as %1 failed (start %2, error %3, %4)")
                         .arg(user)
                         .arg(result.started ? QStringLiteral("ok") : QStringLiteral("failed"))
                         .arg(result.error)
                         .arg(result.timedOut ? QStringLiteral("timed out")
                                              : result.signaled ? QStringLiteral("signal %1").arg(result.signal)
                                                                : QStringLiteral("exit %1").arg(result.exitCode)));
        return false;
    }
    return true;
}

void logCurrentUserName() {
    QString name = UserInfo::userNameOf(FileSystemIdentity::currentFsUid());
    QYLOG(TRACE, QStringLiteral("logCurrentUserName: current user is %1").arg(name.left(257)));
}

bool detectProxyForUrl(const QString& url, QString& host, int& port) {
    logCurrentUserName();
    QString list;
    const QString user = AsUser::actingUser();
    const bool answered = user.isEmpty() ? ProxyDiscovery::proxyListForUrl(url, list)
                                         : proxyListForUrlAsUser(user, url, list);
    if (!answered || list.isEmpty()) return false;
    return parseProxyList(url, list, host, port);
}

bool parseProxyList(const QString& url, const QString& list, QString& host, int& port) {
    const QString upperUrl = url.toUpper();
    for (const QString& entry : list.split(QLatin1Char(';'))) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            if (hostAndPort(entry, host, port)) return true;
            continue;
        }
        if (!upperUrl.contains(entry.left(equals).toUpper())) continue;
        if (hostAndPort(entry.mid(equals + 1), host, port)) return true;
    }
    return false;
}

}  // namespace MvQuillarySvcUtil
