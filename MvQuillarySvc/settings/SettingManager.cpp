/*
 * Keeps the service's settings in one INI file and passes client-specific values through to the
 * INI files that clients register. Changes arrive as requests, are checked against the caller's
 * identity, and end in setValue, which skips values that are unchanged and syncs each write to
 * disk at once. Proxy discovery runs on detached threads that share a small sink with the manager
 * and hand their result back through its event loop. A per-user generation number decides whether
 * that result may still be stored. Values in a client's own file are read and written under that
 * client's account.
 */
#include "SettingManager.h"

#include "AppSettings.h"
#include "AsUser.h"
#include "ClientIniAccess.h"
#include "CommandLine.h"
#include "Logging.h"
#include "DeploymentPaths.h"
#include "MvQuillarySvcUtil.h"
#include "PeerIdentity.h"
#include "ProtectedString.h"
#include "QuillaryService.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QUrl>
#include <QWaitCondition>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

// The update service's hosts (settings: every endpoint below can be set).
const QString kUpdateHost = QStringLiteral("https://quillary-updates.melverin.example");
const QString kStatusHost = QStringLiteral("https://quillary-status.melverin.example");
const QString kSamPath = QStringLiteral("/appcast/services/appcastService/sam/v5");
const QString kSamAdminPath = QStringLiteral("/appcast/services/appcastService/admin/sam/v5");
const QString kAppCastPath = QStringLiteral(":443/appcast/services/appcastService/sds/v5");
const QString kClientStatePath = QStringLiteral(":443/status/services/statusService/v5");
const QString kCuRequestPath = QStringLiteral("/appcast/services/appcastService/consumableUnits/v6");
const QString kProductUpdatesPath = QStringLiteral("/appcast/services/appcastService/productUpdates/v5");
const QString kProductUpdatesPreviewPath =
    QStringLiteral("/appcast/services/appcastService/preview/productUpdates/v5");

// Also stands in for an empty section name when a client INI is read or written.
const QString kGeneral = QStringLiteral("General");

// An INI value with unquoted commas reads as a list: take it back as the text.
QString textOf(const QVariant& value) {
    // A stored a,b comes back from QSettings as the list "a", "b" and leaves here as "a,b" again.
    // Without the join, toString() on a list of two would give an empty text.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// The part before the slash is the INI section, so the entries of all users share [Proxy]: for
// user u1 and ProxyType the key is "Proxy/u1.ProxyType".
QString proxyKey(const QString& userId, const char* name) {
    return QStringLiteral("Proxy/%1.%2").arg(userId, QLatin1String(name));
}

// QSettings guards every write with "<file>.lock", made in two steps (create,
// then fill in the owner). A process killed between them leaves an empty lock
// that names no owner, which every later write waits out (30 s) before it
// takes it as stale. Only the service writes its settings file, so an empty
// lock found when the service opens the file is such a leftover.
void removeAbandonedLock(const QString& file) {
    // A lock file with content names its owner and is left for QSettings to judge. This has to run
    // before the first write, which would otherwise wait on the leftover.
    const QFileInfo lock(file + QStringLiteral(".lock"));
    if (lock.exists() && lock.isFile() && lock.size() == 0) QFile::remove(lock.filePath());
}

// The file lists every user's proxy host and INI path: readable by the
// service only. Writes replace it atomically through a file that takes the
// old one's mode, so the mode is set once, before anything is written.
void makePrivate(const QString& file) {
    // O_CREAT with 0600 makes a new file private from its first moment, and O_NOFOLLOW refuses a
    // symbolic link in the file's place. Check and mode change both go through the descriptor, so
    // they concern the same file even if the name is replaced in between.
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    // Any group or other bit triggers the change: 0644 & 077 is 044, so the mode becomes 0600,
    // while 0600 & 077 is 0 and nothing is done. A file owned by another account is left as it is.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    ::close(fd);
}

}  // namespace

// State shared by the manager and its detection threads. Each thread holds its own shared_ptr, so
// the mutex stays valid even when a thread outlives the manager; a null owner tells it that the
// manager is gone.
struct SettingManager::DetectionSink {
    QMutex mutex;
    QWaitCondition ended;
    SettingManager* owner = nullptr;  // guarded by mutex
    int running = 0;                  // detections under way, guarded by mutex
};

// The order matters: the folder must exist before the file can be created, and the leftover lock
// and the file mode must be dealt with before QSettings opens the file, since the first setValue
// may already write to it.
SettingManager::SettingManager(bool deploymentMode, IPCManager* ipcManager)
    : m_ipcManager(ipcManager), m_deploymentMode(deploymentMode) {
    m_detectionSink = std::make_shared<DetectionSink>();
    // Set without the mutex because no detection thread exists yet.
    m_detectionSink->owner = this;
    QString file;
    QString deploymentFolder;
    if (deploymentMode) {
        const QString deployment = CommandLine::instance()->parameter(QStringLiteral("deployment"), QString()).toString();
        deploymentFolder = QFileInfo(deployment).absolutePath();
        file = DeploymentPaths::updatesFolderOf(deploymentFolder) + QStringLiteral("/MvQuillarySvc.ini");
    } else {
        file = KnownFolders::commonAppData() + QStringLiteral("/Melverin/Melverin Quillary Service.ini");
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    removeAbandonedLock(file);
    makePrivate(file);
    m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    m_settings->setAtomicSyncRequired(true);  // written through a temporary file and a rename
    // Only a missing location is filled in, so one set earlier survives a restart.
    // getDownloadLocation relies on this entry in deployment mode.
    if (deploymentMode && !m_settings->contains(QStringLiteral("DownloadManager/Location"))) {
        setValue(QStringLiteral("DownloadManager/Location"), DeploymentPaths::updatesFolderOf(deploymentFolder));
    }

    // Read once at start: a changed update.ini shows in version() only after the manager is built
    // anew.
    const QSettings update(KnownFolders::applicationFolder() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    m_version = textOf(update.value(QStringLiteral("Update/version")));
    // Besides being the service's own locale, this is the fallback for clients whose INI names
    // none.
    m_locale = serviceLocaleFor(QLocale::system().name());
}

SettingManager::~SettingManager() {
    {
        // Detections still under way store nothing; the usual quick ones are
        // waited for a moment, so none outlives the manager needlessly.
        QMutexLocker lock(&m_detectionSink->mutex);
        // Cleared under the mutex, so a thread that finishes later sees null and returns before it
        // touches the manager.
        m_detectionSink->owner = nullptr;
        // One deadline covers all waits together: each wake-up rechecks the count with the time
        // that remains, so several detections cannot stretch the wait to 2 s apiece. Waiting
        // releases the mutex, which the threads need in order to count themselves out.
        const QDeadlineTimer deadline(2000);
        while (m_detectionSink->running > 0 && !deadline.hasExpired())
            m_detectionSink->ended.wait(&m_detectionSink->mutex, deadline);
    }
    // The service holds a plain pointer to this handler. It must therefore still exist when the
    // manager is destroyed, if registerRequests was called.
    if (m_service) m_service->unregisterRequestHandler(this);
}

void SettingManager::registerRequests(QuillaryService* service) {
    m_service = service;
    service->registerRequestHandler(QStringLiteral("SETTINGCHANGE"), this);
}

// The response starts as a copy of the request, so the caller gets its own fields back beside the
// status. A request of another kind and a caller who may not act for the user are both turned away
// before any setting is touched.
void SettingManager::process(const QVariantMap& request, QVariantMap& response) {
    response = request;
    // _DATA can carry a proxy user name and password, which must not be echoed.
    response.remove(QStringLiteral("_DATA"));
    if (request.value(QStringLiteral("_REQUEST")).toString() != QLatin1String("SETTINGCHANGE")) {
        response[QStringLiteral("Status")] = QStringLiteral("NOTIMPLEMENTED");
        response[QStringLiteral("ID")] = QStringLiteral("-2");
        response[QStringLiteral("ErrorCode")] = 3;
        response[QStringLiteral("ErrorString")] = QStringLiteral("Unknown request.");
        return;
    }
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    // _USERID is merely what the request claims. It selects whose entries are written, so it is
    // checked against the peer first.
    if (!PeerIdentity::mayActFor(request, userId)) {
        response[QStringLiteral("Status")] = QStringLiteral("ERROR");
        response[QStringLiteral("ErrorCode")] = QuillaryService::kUserMismatchCode;
        response[QStringLiteral("ErrorString")] = QStringLiteral("_USERID does not match the caller.");
        return;
    }
    const bool applied = processSettingChange(request, response);
    // Sets the final status; an ErrorCode or ErrorString that processSettingChange put into the
    // response stays.
    response[QStringLiteral("Status")] = applied ? QStringLiteral("SUCCESS") : QStringLiteral("ERROR");
}

// Picks the change by the Type field, ignoring case. A Type that matches no branch changes nothing
// and still counts as applied.
bool SettingManager::processSettingChange(const QVariantMap& request, QVariantMap& reply) {
    if (!request.contains(QStringLiteral("_DATA"))) {
        reply[QStringLiteral("Status")] = QStringLiteral("ERROR");
        return false;
    }
    const QVariantMap data = request.value(QStringLiteral("_DATA")).toMap();
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    const QString type = data.value(QStringLiteral("Type")).toString();
    // Self-update and installing updates with products hold for every
    // account of the machine: only root or the service's account changes them.
    const bool machineWide = type.compare(QLatin1String("autoSelfUpdateSettingChanged"), Qt::CaseInsensitive) == 0 ||
                             type.compare(QLatin1String("InstallUpdatesSettingChanged"), Qt::CaseInsensitive) == 0;
    // The privilege check stands before the dispatch and repeats its type names with the same
    // case-insensitive comparison. A new machine-wide type has to be added in both places, or it
    // would be open to every account.
    if (machineWide && !PeerIdentity::isPrivileged(request)) {
        // Both texts come from the client and are cut so that a request cannot flood the log.
        QYLOG(WARN, QStringLiteral("SettingManager::processSettingChange: %1 refused for %2: machine-wide settings "
                                   "change only from root or the service's account")
                        .arg(type.left(64), userId.left(maxIdentifierLength())));
        reply[QStringLiteral("ErrorCode")] = QuillaryService::kNotPermittedCode;
        reply[QStringLiteral("ErrorString")] =
            QStringLiteral("Machine-wide settings change only from root or the service's account.");
        return false;
    }
    if (type.compare(QLatin1String("proxySettingChanged"), Qt::CaseInsensitive) == 0) {
        setProxySettings(userId, data);
    } else if (type.compare(QLatin1String("autoSelfUpdateSettingChanged"), Qt::CaseInsensitive) == 0) {
        // A missing or null value leaves the setting alone. For a text, toBool() takes "", "0" and
        // "false" as off and anything else as on.
        const QVariant on = data.value(QStringLiteral("_AUTOSELFUPDATE"));
        if (on.isValid() && !on.isNull()) setAutoSelfUpdate(on.toBool());
    } else if (type.compare(QLatin1String("InstallUpdatesSettingChanged"), Qt::CaseInsensitive) == 0) {
        setAutoInstallUpdates(userId, data);
    }
    return true;
}

bool SettingManager::isVerboseLogging() const {
    return m_settings->value(QStringLiteral("LoggingLevel"), 2).toInt() == 0;
}

// Only the text "true", in any case, switches this on; a missing entry reads as "false".
bool SettingManager::isAutoSelfUpdate() const {
    return getValue(QStringLiteral("AutoSelfUpdate"), QStringLiteral("false")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void SettingManager::setAutoSelfUpdate(bool on) {
    if (isAutoSelfUpdate() == on) return;
    const QString text = on ? QStringLiteral("true") : QStringLiteral("false");
    setValue(QStringLiteral("AutoSelfUpdate"), text);
    QYLOG(DEBUG, QStringLiteral("SettingManager::setAutoSelfUpdate: Setting AutoSelfUpdate to %1").arg(text));
}

// The setting holds for the whole machine; userId serves the log line alone. Texts other than
// "true" and "false" are ignored, and the accepted text is stored in the spelling the client sent.
void SettingManager::setAutoInstallUpdates(const QString& userId, const QVariantMap& data) {
    const QString text = data.value(QStringLiteral("_INSTALLUPDATESWITHPRODUCT")).toString();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0 &&
        text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0) {
        return;
    }
    // Case is ignored, so "True" over a stored "true" writes nothing. A missing entry reads as
    // empty, which differs from both texts, so the first choice is stored.
    if (text.compare(getValue(QStringLiteral("InstallUpdatesWithProduct")), Qt::CaseInsensitive) == 0) return;
    setValue(QStringLiteral("InstallUpdatesWithProduct"), text);
    QYLOG(DEBUG, QStringLiteral("SettingManager::setAutoInstallUpdates: Setting InstallUpdatesWithProduct changed to %1 by user %2")
                     .arg(text, userId));
}

// An entry that is not a number, or is zero or negative, falls back to the default of 1048576
// bytes, so a bad entry can neither lift the bound nor block every read.
qint64 SettingManager::getMaxClientIniBytes() const {
    bool ok = false;
    const qint64 bytes =
        m_settings->value(QStringLiteral("Clients/MaxIniBytes"), ClientIniAccess::kDefaultMaxBytes).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : ClientIniAccess::kDefaultMaxBytes;
}

int SettingManager::getMaxActiveDownloadCount() const {
    return m_settings->value(QStringLiteral("DownloadManager/MaxActiveDownloadCount"), 3).toInt();
}

// On by default. The entry must be the decimal number 1: "01" counts as on, while "true" converts
// to 0 and counts as off.
bool SettingManager::useSwarmlet() const {
    return getValue(QStringLiteral("useSwarmlet"), QStringLiteral("1")).toInt(nullptr, 10) == 1;
}

bool SettingManager::isPreview() const { return m_settings->value(QStringLiteral("Preview"), false).toBool(); }

// A configured SAMURL replaces the whole address for both cases, so admin matters only while the
// entry is missing.
QString SettingManager::getSAMURL(bool admin) const {
    return getValue(QStringLiteral("SAMURL"), kUpdateHost + (admin ? kSamAdminPath : kSamPath));
}

QString SettingManager::getAppCastURL() const { return getValue(QStringLiteral("AppCastURL"), kUpdateHost + kAppCastPath); }

QString SettingManager::getClientStateURL() const {
    return getValue(QStringLiteral("ClientStateURL"), kStatusHost + kClientStatePath);
}

QString SettingManager::getCuRequestURL() const {
    return getValue(QStringLiteral("cuRequestURL"), kUpdateHost + kCuRequestPath);
}

// Preview selects between the built-in paths only; a configured ProductUpdatesURL wins over it.
QString SettingManager::getProductUpdatesURL() const {
    return getValue(QStringLiteral("ProductUpdatesURL"),
                    kUpdateHost + (isPreview() ? kProductUpdatesPreviewPath : kProductUpdatesPath));
}

quint32 SettingManager::getSelfUpdateCheckInterval() const {
    return m_settings->value(QStringLiteral("SelfUpdateCheckInterval"), 61200000u).toUInt();
}

quint32 SettingManager::getSelfUpdateRunDelay() const {
    return m_settings->value(QStringLiteral("SelfUpdateRunDelay"), 600000u).toUInt();
}

// A missing or unreadable entry gives an invalid QDateTime, which callers need to test for.
QDateTime SettingManager::getSelfUpdateLastRun() const {
    return QDateTime::fromString(getValue(QStringLiteral("SelfUpdateLastRun")), Qt::TextDate);
}

// Stored as given, so the text must be in Qt::TextDate form for getSelfUpdateLastRun to read it
// back.
void SettingManager::setSelfUpdateLastRun(const QString& text) { setValue(QStringLiteral("SelfUpdateLastRun"), text); }

// User name and password are stored protected and opened here; one that cannot be opened comes
// back empty, with a warning in the log.
ProxyInfo SettingManager::getProxyInfo(const QString& userId) const {
    ProxyInfo info;
    info.proxyType = m_settings->value(proxyKey(userId, "ProxyType"), 0).toInt();
    info.hostName = getValue(proxyKey(userId, "ProxyHostname"));
    info.port = m_settings->value(proxyKey(userId, "ProxyPortnumber"), 0).toInt();
    info.userName = getValue(proxyKey(userId, "ProxyUsername"), QString(), true);
    info.password = getValue(proxyKey(userId, "ProxyPassword"), QString(), true);
    return info;
}

void SettingManager::setProxySettings(const QString& userId, const QVariantMap& map) {
    // A user's proxy is kept for every later request: values of any length
    // are not taken from a client.
    const int longest = maxValueLength();
    // All lengths are checked before the first write, so a refused request leaves the stored proxy
    // untouched rather than half replaced.
    for (const char* key : {"_PROXYHOSTNAME", "_PROXYUSERNAME", "_PROXYPASSWORD"}) {
        if (map.value(QLatin1String(key)).toString().size() > longest || userId.size() > maxIdentifierLength()) {
            QYLOG(WARN, QStringLiteral("SettingManager::setProxySettings: a value longer than allowed; nothing stored"));
            return;
        }
    }
    // Without _PROXYTYPE the type is 0, so host and port are taken only when the same request also
    // says 3.
    const int type = map.value(QStringLiteral("_PROXYTYPE"), 0).toInt();
    if (map.contains(QStringLiteral("_PROXYTYPE"))) {
        if (type == 3) {
            // Suppose a detection started at generation 4. This makes it 5, and storeDetectedProxy
            // sees the mismatch and drops the result.
            ++m_proxyGeneration[userId];  // a detection running now is not stored over it
            setValue(proxyKey(userId, "ProxyType"), 3);
        } else {
            // The type that was sent is not stored; the entry changes when the detection reports
            // back.
            detectProxySettings(userId);
        }
    }
    if (map.contains(QStringLiteral("_PROXYHOSTNAME")) && type == 3) {
        setValue(proxyKey(userId, "ProxyHostname"), map.value(QStringLiteral("_PROXYHOSTNAME")).toString());
    }
    if (map.contains(QStringLiteral("_PROXYPORT")) && type == 3) {
        setValue(proxyKey(userId, "ProxyPortnumber"), map.value(QStringLiteral("_PROXYPORT")).toInt());
    }
    // Credentials are stored whatever the type, since a detected proxy may need them too. An empty
    // text clears the stored one.
    if (map.contains(QStringLiteral("_PROXYUSERNAME"))) {
        setValue(proxyKey(userId, "ProxyUsername"), map.value(QStringLiteral("_PROXYUSERNAME")).toString(), true);
    }
    if (map.contains(QStringLiteral("_PROXYPASSWORD"))) {
        setValue(proxyKey(userId, "ProxyPassword"), map.value(QStringLiteral("_PROXYPASSWORD")).toString(), true);
    }
}

// At most one detection runs per user. Requests that come in meanwhile leave a single mark, so
// three of them lead to one further run, not three. The bookkeeping sets have no lock: they must
// be used from the manager's thread alone, and the detection thread keeps away from them.
void SettingManager::detectProxySettings(const QString& userId) {
    // A discovery can wait on a PAC script or WPAD for a long time: it runs on
    // its own thread, so no request of any account waits for it.
    if (m_detecting.contains(userId)) {
        m_detectAgain.insert(userId);
        return;
    }
    m_detecting.insert(userId);
    // Generation and address are fixed before the thread starts, so the thread never reads the
    // settings.
    const quint64 generation = m_proxyGeneration.value(userId);
    const QString url = updateHostUrl();
    const std::shared_ptr<DetectionSink> sink = m_detectionSink;
    {
        // Counted before the thread exists, so the destructor cannot find zero while a detection
        // is about to start.
        QMutexLocker lock(&sink->mutex);
        ++sink->running;
    }
    std::thread([sink, userId, url, generation] {
        QString host;
        int port = 0;
        bool found = false;
        {
            // The block limits the user's identity to the discovery itself; it has ended before
            // the log call and the hand-over below.
            const MvQuillarySvcUtil::AsUser asUser(userId);
            found = MvQuillarySvcUtil::detectProxyForUrl(url, host, port);
        }
        MvQuillarySvcUtil::logCurrentUserName();
        // Held until the thread's function returns. The destructor needs the same mutex to clear
        // owner, so the manager cannot vanish between the null check and the posting of the
        // result.
        QMutexLocker lock(&sink->mutex);
        --sink->running;
        sink->ended.wakeAll();
        if (!sink->owner) return;
        SettingManager* owner = sink->owner;
        // Queued, so the result is stored on the manager's thread. With the manager as context
        // object, Qt discards the call if the manager is destroyed before it runs.
        QMetaObject::invokeMethod(
            owner, [owner, userId, generation, found, host, port] {
                owner->storeDetectedProxy(userId, generation, found, host, port);
            }, Qt::QueuedConnection);
    }).detach();
}

bool SettingManager::isDetectingProxy(const QString& userId) const { return m_detecting.contains(userId); }

// Runs on the manager's thread once per finished detection. The result is stored only if the
// user's generation is the one the detection started with.
void SettingManager::storeDetectedProxy(const QString& userId, quint64 generation, bool found, const QString& host,
                                        int port) {
    m_detecting.remove(userId);
    if (generation == m_proxyGeneration.value(userId)) {
        // A failed discovery overwrites all three entries, so the host and port of an earlier
        // proxy do not linger beside type 0.
        setValue(proxyKey(userId, "ProxyType"), found ? 2 : 0);
        setValue(proxyKey(userId, "ProxyHostname"), found ? host : QString());
        setValue(proxyKey(userId, "ProxyPortnumber"), found ? port : 0);
    } else {
        // The client's own proxy holds: neither this nor a further detection asked for meanwhile is stored.
        m_detectAgain.remove(userId);
        QYLOG(DEBUG, QStringLiteral("SettingManager::detectProxySettings: %1 set a proxy meanwhile; detection dropped")
                         .arg(userId));
    }
    // The user is already out of m_detecting here, so a directly connected slot sees the detection
    // as over even when a repeat follows on the next line.
    emit proxyDetected(userId);
    // remove() is true only if another request came during the run; the mark is gone before the
    // repeat starts, so it cannot loop on its own.
    if (m_detectAgain.remove(userId)) detectProxySettings(userId);
}

bool SettingManager::registerDevice(const QVariantMap& request) {
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    setValue(QStringLiteral("DeviceId/%1").arg(userId), request.value(QStringLiteral("_DEVICEID")).toString(), true);
    if (!request.contains(QStringLiteral("_PROXYTYPE"))) {
        // Type 3 is a proxy the client set itself and is kept. Any other stored type, or none
        // (read as 1 here), is detected afresh at each registration.
        if (m_settings->value(proxyKey(userId, "ProxyType"), 1).toInt() != 3) detectProxySettings(userId);
    } else {
        setProxySettings(userId, request);
    }
    return true;
}

// A client counts as registered when its INI path is stored and its user has an entry under
// PrivacyPolicy. Ids that do not split into application and user are skipped.
QStringList SettingManager::getRegisteredClients() const {
    // The group is state of the shared QSettings object: without the matching endGroup(), every
    // later key would be looked up below "INIs".
    m_settings->beginGroup(QStringLiteral("INIs"));
    const QStringList clients = m_settings->childKeys();
    m_settings->endGroup();
    m_settings->beginGroup(QStringLiteral("PrivacyPolicy"));
    const QStringList users = m_settings->childKeys();
    m_settings->endGroup();
    QStringList registered;
    for (const QString& clientId : clients) {
        QString appId, userId;
        if (MvQuillarySvcUtil::splitClientId(clientId, appId, userId) && users.contains(userId))
            registered.append(clientId);
    }
    return registered;
}

// Returns the entry as text, opened first when unprotect is set. An empty text is returned as it
// is, because setValue stores empty texts unprotected.
QString SettingManager::getValue(const QString& key, const QString& defaultValue, bool unprotect) const {
    const QString text = textOf(m_settings->value(key, defaultValue));
    if (!unprotect || text.isEmpty()) return text;
    QString error;
    const QString plain = ProtectedString::unprotect(text, DataProtection::Scope::CurrentUser, &error);
    // Protected entries are made from non-empty texts only, so an empty result here means failure.
    // Just the key and the error are logged.
    if (plain.isEmpty()) QYLOG(WARN, QStringLiteral("SettingManager::getValue: cannot open %1: %2").arg(key, error));
    return plain;
}

bool SettingManager::setValue(const QString& key, const QVariant& value, bool protect) {
    // Values are compared and stored as text, so the number 3 matches a stored "3" and causes no
    // write.
    QString text = textOf(value);
    // A value already stored as it stands needs no write, so repeated
    // registrations cost no file rewrites (a protected text is compared
    // with what the stored one opens to).
    if (m_settings->contains(key) && (protect ? !text.isEmpty() && getValue(key, QString(), true) == text
                                              : textOf(m_settings->value(key)) == text))
        return true;
    if (protect && !text.isEmpty()) {
        QString error;
        text = ProtectedString::protect(text, DataProtection::Scope::CurrentUser, &error);
        // The write is given up and the earlier entry stays, so a secret does not reach the file
        // in plain text.
        if (text.isEmpty()) {
            QYLOG(ERROR, QStringLiteral("SettingManager::setValue: cannot protect %1: %2").arg(key, error));
            return false;
        }
    }
    m_settings->setValue(key, text);
    // Writes at once, so that status() below reflects this change and a crash afterwards does not
    // lose it.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        QYLOG(ERROR, QStringLiteral("SettingManager::setValue: cannot write %1 to %2").arg(key, m_settings->fileName()));
        return false;
    }
    return true;
}

// QSettings also removes everything below the key: "INIs" would drop the paths of all clients.
void SettingManager::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

QString SettingManager::version() const { return m_version; }

QString SettingManager::serviceLocale() const { return m_locale; }

QString SettingManager::fileName() const { return m_settings->fileName(); }

QString SettingManager::serviceLocaleFor(const QString& systemLocaleName) {
    return AppSettings::supportedLocale(systemLocaleName);
}

QString SettingManager::updateHostUrl() const {
    const QString host = QUrl(getAppCastURL()).host();
    return host.isEmpty() ? kUpdateHost : QStringLiteral("https://") + host;
}

namespace {
// Shared rule of the limits below: a missing entry, a text, 0, a negative number or one too large
// for int gives the default, so a limit is positive in every case.
int boundSetting(const QSettings& settings, const QString& key, int defaultValue) {
    bool ok = false;
    const int value = settings.value(key, defaultValue).toInt(&ok);
    return ok && value > 0 ? value : defaultValue;
}
}  // namespace

int SettingManager::maxIdentifierLength() const {
    return boundSetting(*m_settings, QStringLiteral("Limits/MaxIdentifierLength"), 256);
}

int SettingManager::maxWatchWaitSeconds() const {
    return boundSetting(*m_settings, QStringLiteral("Limits/MaxWatchWaitSeconds"), 1800);
}

int SettingManager::maxPausedSeconds() const {
    return boundSetting(*m_settings, QStringLiteral("Limits/MaxPausedSeconds"), 900);
}

int SettingManager::maxValueLength() const { return boundSetting(*m_settings, QStringLiteral("Limits/MaxValueLength"), 4096); }

int SettingManager::maxClientsPerUser() const {
    return boundSetting(*m_settings, QStringLiteral("Limits/MaxClientsPerUser"), 32);
}

// Lists the user's clients whether or not PrivacyPolicy has an entry for the user, unlike
// getRegisteredClients. Users are matched through sameUserId, not by comparing the texts here.
QStringList SettingManager::clientIdsOfUser(const QString& userId) const {
    m_settings->beginGroup(QStringLiteral("INIs"));
    const QStringList clients = m_settings->childKeys();
    m_settings->endGroup();
    QStringList own;
    for (const QString& clientId : clients)
        if (MvQuillarySvcUtil::sameUserId(MvQuillarySvcUtil::getUserIdFromClientId(clientId), userId)) own << clientId;
    return own;
}

// Expects the path as checkPath resolved it, since ClientIniAccess::write refuses a file whose
// canonical path differs. The uid is kept in memory only; after a restart clientAccount derives it
// from the client id.
bool SettingManager::setClientIniPath(const QString& clientId, const QString& canonicalPath, uid_t uid) {
    m_clientIniUids.insert(clientId, uid);
    return setValue(QStringLiteral("INIs/%1").arg(clientId), canonicalPath);
}

// Empty when nothing is registered or the file is gone. The entry itself stays, so the client
// works again once the file is back.
QString SettingManager::getClientIniPath(const QString& clientId) const {
    const QString path = getValue(QStringLiteral("INIs/%1").arg(clientId));
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

// The uid recorded at registration takes precedence over the one derived from the id. uid may be
// used only when this returns true.
bool SettingManager::clientAccount(const QString& clientId, uid_t& uid) const {
    const auto known = m_clientIniUids.constFind(clientId);
    if (known != m_clientIniUids.constEnd()) {
        uid = known.value();
        return true;
    }
    return UserInfo::uidOfUserKey(MvQuillarySvcUtil::getUserIdFromClientId(clientId), uid);
}

// Without a file or an account the default comes back in its own type; otherwise the result is a
// text, even when it is the default, and callers convert it.
QVariant SettingManager::getClientIniValue(const QString& clientId, const QString& section, const QString& key,
                                           const QVariant& defaultValue) const {
    const QString path = getClientIniPath(clientId);
    uid_t uid = 0;
    if (path.isEmpty() || !clientAccount(clientId, uid)) return defaultValue;
    // Read as the client's account: the file is the client's, and what it
    // may not read it cannot make the service read for it.
    return ClientIniAccess::read(path, uid, section.isEmpty() ? kGeneral : section, key, defaultValue.toString(),
                                 getMaxClientIniBytes());
}

// An unregistered client fails silently, while a missing account and a refused write are logged.
bool SettingManager::setClientIniValue(const QString& clientId, const QString& section, const QString& key,
                                       const QString& value) {
    const QString path = getClientIniPath(clientId);
    if (path.isEmpty()) return false;
    uid_t uid = 0;
    if (!clientAccount(clientId, uid)) {
        QYLOG(ERROR, QStringLiteral("SettingManager::setClientIniValue: no account for %1").arg(clientId));
        return false;
    }
    QString error;
    if (!ClientIniAccess::write(path, uid, section.isEmpty() ? kGeneral : section, key, value, &error)) {
        QYLOG(ERROR, QStringLiteral("SettingManager::setClientIniValue: %1: %2").arg(clientId, error));
        return false;
    }
    return true;
}

QString SettingManager::getLocale(const QString& clientId) const {
    return getClientIniValue(clientId, kGeneral, QStringLiteral("Locale"), m_locale).toString();
}

// Turns "en_US" into "en-US".
QString SettingManager::getInstallLanguage(const QString& clientId) const {
    return getClientIniValue(clientId, kGeneral, QStringLiteral("InstallLanguage"), QString())
        .toString()
        .replace(QLatin1Char('_'), QLatin1Char('-'));
}

bool SettingManager::useSharedStorage(const QString& clientId) const {
    return getClientIniValue(clientId, kGeneral, QStringLiteral("UseSharedStorage"), false).toBool();
}

// In deployment mode all clients share the location from the service's own file and clientId is
// not used.
QString SettingManager::getDownloadLocation(const QString& clientId) const {
    if (m_deploymentMode) return getValue(QStringLiteral("DownloadManager/Location"));
    return getClientIniValue(clientId, QStringLiteral("DownloadManager"), QStringLiteral("Location"),
                             QStringLiteral("C:/Melverin"))
        .toString();
}

QString SettingManager::getUNCLocation(const QString& clientId) const {
    return getClientIniValue(clientId, QStringLiteral("Shared"), QStringLiteral("UNCLocation"), QString()).toString();
}

// The default travels as text and is converted back: 300000 is passed on as "300000" and read as
// 300000 again.
quint32 SettingManager::clientIniUInt(const QString& clientId, const QString& key, quint32 defaultValue) const {
    return getClientIniValue(clientId, kGeneral, key, defaultValue).toUInt();
}

quint32 SettingManager::getUpdateCheckDelay(const QString& clientId) const {
    return clientIniUInt(clientId, QStringLiteral("UpdateCheckDelay"), 300000u);
}

quint32 SettingManager::getUpdateCheckInterval(const QString& clientId) const {
    return clientIniUInt(clientId, QStringLiteral("UpdateCheckInterval"), 14400000u);
}

quint32 SettingManager::getClientStateSendDelay(const QString& clientId) const {
    return clientIniUInt(clientId, QStringLiteral("ClientStateSendDelay"), 5000u);
}

quint32 SettingManager::getClientStateSendInterval(const QString& clientId) const {
    return clientIniUInt(clientId, QStringLiteral("ClientStateSendInterval"), 86400000u);
}

// A client without the entry yields an empty text and thus an invalid QDateTime.
QDateTime SettingManager::getUpdateLastCheck(const QString& clientId) const {
    return QDateTime::fromString(getClientIniValue(clientId, kGeneral, QStringLiteral("UpdateLastCheck"), QString()).toString(),
                                 Qt::TextDate);
}

QDateTime SettingManager::getClientStateLastSent(const QString& clientId) const {
    return QDateTime::fromString(
        getClientIniValue(clientId, kGeneral, QStringLiteral("ClientStateLastSent"), QString()).toString(), Qt::TextDate);
}

// The result of the write is not passed on; a failure to write shows in the log alone. The text
// needs Qt::TextDate form, as getUpdateLastCheck parses it that way.
void SettingManager::setUpdateLastCheck(const QString& clientId, const QString& text) {
    setClientIniValue(clientId, kGeneral, QStringLiteral("UpdateLastCheck"), text);
}

void SettingManager::setClientStateLastSent(const QString& clientId, const QString& text) {
    setClientIniValue(clientId, kGeneral, QStringLiteral("ClientStateLastSent"), text);
}
