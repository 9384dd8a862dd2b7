// The service's requests of "MVQUILLARYSVC_1" (REGISTER, SETTINGCHANGE,
// ASSETREQUEST, INSTALL, INSTALLNEXT, UNREGISTER, DOWNLOAD, ...) as a local
// client of any account sends them: the whole dispatch of a started service
// (validation, the caller's identity, every request handler) over a root in
// a scratch folder. Input: one byte choosing the caller's account (root, the
// fuzzer's own, nobody, an unknown uid), then the JSON of one message; a
// `_USERID` of "$SELF" stands for the caller's own user identifier, and
// "$ROOT" at the start of a text value for the scratch root. Before each
// message the caller's client of the message's `_APPID` is registered (as
// its first REGISTER would), so the handlers behind the registration check
// are reached whatever came before. The event loop
// is never run: no timer, download or process the requests arm goes off;
// only deleted objects are let go.
#include "CommandLine.h"
#include "FuzzInput.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "SessionManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace {

QuillaryService* g_service = nullptr;
QString g_root;

const uid_t kCallers[] = {0, 0 /* the fuzzer's own, set below */, 65534, 54321};

// "$ROOT" in the texts of a seed names the scratch root.
QVariant rooted(const QVariant& value) {
    if (value.typeId() == QMetaType::QString && value.toString().startsWith(QLatin1String("$ROOT")))
        return g_root + value.toString().mid(5);
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) it.value() = rooted(it.value());
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& item : list) item = rooted(item);
        return list;
    }
    return value;
}

// Registers appId for uid as that account's client would, with a settings
// file the account owns, unless it is registered already.
void ensureRegistered(uid_t uid, const QString& appId) {
    const QString userId = PeerIdentity::userIdOfUid(uid);
    static const QStringList known = {QStringLiteral("SKERROW"), QStringLiteral("TESTAPP"), QStringLiteral("QMX")};
    if (!known.contains(appId) || g_service->sessionManager()->isRegistered(appId + QLatin1Char(':') + userId))
        return;
    const QString ini = g_root + QStringLiteral("/clients/%1-%2.ini").arg(uid).arg(appId);
    QFile file(ini);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.write("[General]\n");
        file.close();
        const int ignored = ::chown(QFile::encodeName(ini).constData(), uid, uid);
        (void)ignored;
    }
    const QVariantMap message{{QStringLiteral("_REQUEST"), QStringLiteral("REGISTER")},
                              {QStringLiteral("_APPID"), appId},
                              {QStringLiteral("_USERID"), userId},
                              {QStringLiteral("_PROTOCOL"), QStringLiteral("MVQUILLARYSVC_1")},
                              {QStringLiteral("_VERSION"), QStringLiteral("1.0.0.0")},
                              {QStringLiteral("_APPINIPATH"), ini},
                              {PeerIdentity::kPeerUidKey, static_cast<qint64>(uid)},
                              {PeerIdentity::kPeerPidKey, static_cast<qint64>(999999)}};
    QVariantMap result;
    g_service->processIPCMessage(message, result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_root = QFileInfo(FuzzInput::scratchFile("root")).absoluteFilePath();
    const QString home = QFileInfo(FuzzInput::scratchFile("home")).absoluteFilePath();
    QDir().mkpath(g_root);
    QDir().mkpath(home);
    qputenv("QUILLARY_ROOT", g_root.toLocal8Bit());
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home + "/runtime").toLocal8Bit());
    QDir().mkpath(home + "/runtime");
    QFile client(g_root + QStringLiteral("/client.ini"));  // the seeds' client settings
    if (client.open(QIODevice::WriteOnly)) client.write("[General]\n");
    client.close();
    // Other accounts reach their clients' settings files.
    QDir().mkpath(g_root + QStringLiteral("/clients"));
    for (const QString& folder : {QFileInfo(g_root).absolutePath(), g_root, g_root + QStringLiteral("/clients")})
        ::chmod(QFile::encodeName(folder).constData(), 0711);
    // No proxy discovery or download leaves the machine: the target runs in a
    // network namespace of its own (only a loopback that is down), and any
    // proxy it would take points at a closed port. Without that namespace it
    // feeds nothing to the service, since a request may name any address.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "service_request: no private network namespace (needs root); the target does nothing\n");
        return 0;
    }
    qputenv("http_proxy", "http://127.0.0.1:9");
    qputenv("https_proxy", "http://127.0.0.1:9");
    CommandLine::instance()->setCommandline({QStringLiteral("MvQuillarySvc")});
    g_service = new QuillaryService;
    g_service->start();
    return 0;
}

namespace {

void restartEvery(int messages) {
    static int count = 0;
    if (++count < messages) return;
    count = 0;
    delete g_service;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir(g_root + QStringLiteral("/var")).removeRecursively();
    QDir(g_root + QStringLiteral("/run")).removeRecursively();
    g_service = new QuillaryService;
    g_service->start();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !g_service) return 0;
    restartEvery(5000);
    uid_t uid = kCallers[data[0] % 4];
    if (data[0] % 4 == 1) uid = ::geteuid();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QVariantMap message;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, message) || message.isEmpty()) return 0;
    message = rooted(message).toMap();
    ensureRegistered(uid, message.value(QStringLiteral("_APPID")).toString());
    if (message.value(QStringLiteral("_USERID")).toString() == QLatin1String("$SELF"))
        message.insert(QStringLiteral("_USERID"), PeerIdentity::userIdOfUid(uid));
    // What the local server adds: who is on the other end.
    message.insert(PeerIdentity::kPeerUidKey, static_cast<qint64>(uid));
    message.insert(PeerIdentity::kPeerPidKey, static_cast<qint64>(999999));
    QVariantMap result;
    g_service->processIPCMessage(message, result);
    QString json;
    (void)MvQuillaryUtil::QVariantToJson(result, json);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
