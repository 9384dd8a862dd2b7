/*
 * Gathers identifiers, asks the server for their consumable units in batches and hands the answers
 * on as assets. getCUData queues identifiers and starts a short timer; sendCURequest then takes
 * one batch, and the reply slots end it through batchDone or batchFailed. m_busy and m_inFlight
 * mark the batch under way, so that there is one at a time. Failed identifiers wait in m_retries
 * until retryDue puts them back in the queue. Results collect in m_received and go out together
 * once queue and retries are both empty.
 */
#include "CURequest.h"

#include "JsonReader.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "SdsManager.h"
#include "ServerManager.h"
#include "ClientStateDocument.h"
#include "ServerRequestProfile.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "ReplyMembers.h"
#include "ZelReader.h"

#include <QDateTime>
#include <QUuid>

using namespace ReplyMembers;

namespace {

// Serves twice: as raw bytes, to recognise a reply before it is parsed, and as the key its content
// is read from.
const QString kResponse = QStringLiteral("consumableUnitsV6Response");


}  // namespace

// m_clock gives wall time in seconds and decides which repeated asks are ignored; retry delays are
// measured with m_monotonic, so setting the system clock does not move them. It does no harm if
// getClientId finds nothing yet, since getCUData calls it again.
CURequest::CURequest(SdsManager* sdsManager, IPCManager* ipcManager, SettingManager* settingManager,
                     SessionManager* sessionManager, const Timing& timing)
    : m_sdsManager(sdsManager), m_ipcManager(ipcManager), m_settingManager(settingManager),
      m_sessionManager(sessionManager), m_timing(timing),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CURequest::sendCURequest);
    m_monotonic.start();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &CURequest::retryDue);
    connect(this, &CURequest::finished, this, &CURequest::onFinished);
    getClientId();
}

CURequest::~CURequest() = default;

// Lists what is still to be sent: the queue first, then identifiers waiting for a retry that are
// not queued as well. The batch on its way is not included.
QStringList CURequest::queue() const {
    QStringList out = m_zelList;
    for (const auto& retry : m_retries)
        if (!out.contains(retry.second)) out.append(retry.second);
    return out;
}

// Moves each entry whose time has come out of m_retries. One that has been queued again meanwhile
// is just removed, as it goes out with the queue anyway.
void CURequest::retryDue() {
    const qint64 now = m_monotonic.elapsed();
    QStringList due;
    for (qsizetype i = 0; i < m_retries.size();) {
        if (m_retries.at(i).first <= now) {
            if (!m_zelList.contains(m_retries.at(i).second) && !due.contains(m_retries.at(i).second))
                due.append(m_retries.at(i).second);
            // The next entry slides into position i, so i moves on only when an entry is kept.
            m_retries.removeAt(i);
        } else {
            ++i;
        }
    }
    // Retries go ahead of newer asks. batchFailed appends entries with the same delay added to a
    // rising clock, so the first one left is the next to fall due and sets the timer.
    m_zelList = due + m_zelList;
    if (!m_retries.isEmpty()) m_retryTimer.start(static_cast<int>(qMax<qint64>(0, m_retries.first().first - now)));
    if (!due.isEmpty()) m_timer.start(m_timing.coalesceMs);
}

// Finds the client to ask for: a logged-on user whose "SKERROW:" id is registered and whose
// PrivacyPolicy value is "1". The loop does not stop at a match, so with several the last one
// wins. Once set, the id is returned without another search. It stays empty without a setting
// manager, and getCUData then does nothing.
QString CURequest::getClientId() {
    if (!m_clientId.isEmpty() || !m_settingManager) return m_clientId;
    const QStringList clients = m_settingManager->getRegisteredClients();
    QStringList users;
    MvQuillarySvcUtil::getLogonUsers(users);
    for (const QString& user : users) {
        const QString candidate = QStringLiteral("SKERROW:") + user;
        const QString consent = m_settingManager->getValue(QStringLiteral("PrivacyPolicy/%1").arg(user), QString());
        if (clients.contains(candidate) && consent == QLatin1String("1")) m_clientId = candidate;
    }
    return m_clientId;
}

void CURequest::getCUData(const QStringList& zels) {
    if (getClientId().isEmpty() || zels.isEmpty()) return;
    const qint64 now = m_clock();
    QStringList taken;
    for (const QString& zel : zels) {
        const auto it = m_lastAsked.constFind(zel);
        // With suppressSecs 3600 and a last ask at 1000, a call at 4599 gives -1 and is ignored,
        // while one at 4600 gives 0 and is taken. The insert below also makes a repeat within the
        // same call fall under this rule.
        if (it != m_lastAsked.constEnd() && now - *it - m_timing.suppressSecs < 0) {
            QYLOG(DEBUG, QStringLiteral("CURequest::getCUData: ignore zel %1").arg(zel));
            continue;
        }
        m_lastAsked.insert(zel, now);
        // A new ask starts with a full set of attempts, whatever failed before.
        m_attempts.remove(zel);
        taken.append(zel);
    }
    m_zelList.append(taken);
    // Each call starts the single-shot timer afresh, so calls in quick succession end up in one
    // run of sendCURequest.
    m_timer.start(m_timing.coalesceMs);
}

void CURequest::sendCURequest() {
    // A batch is still under way, so look again after another delay. This is also what keeps the
    // queue moving once the reply is in, since batchDone starts no timer.
    if (m_busy) {
        m_timer.start(m_timing.coalesceMs);
        return;
    }
    if (m_zelList.isEmpty()) {
        QYLOG(TRACE, QStringLiteral("CURequest::sendCURequest: _zelList is empty"));
        return;
    }
    m_busy = true;
    QStringList batch;
    // Walks a copy, because m_zelList shrinks inside the loop. Identifiers with an '&' are dropped
    // unsent. For a queue of a, b, a the batch is a, b: removeAll takes both copies of a, and the
    // batch test skips the second. What exceeds kBatchSize stays queued.
    for (const QString& zel : QStringList(m_zelList)) {
        if (zel.contains(QLatin1Char('&'))) {
            m_zelList.removeAll(zel);
        } else if (batch.size() < kBatchSize && !batch.contains(zel)) {
            batch.append(zel);
            m_zelList.removeAll(zel);
        }
    }
    if (batch.isEmpty()) {
        m_busy = false;
        return;
    }
    // Must be set before createCURequest: if that fails, batchFailed does nothing while m_inFlight
    // is empty, and m_busy would stay set for good.
    m_inFlight = batch;
    QByteArray body;
    QString nonce;
    if (!createCURequest(QStringList(), batch, body, nonce)) {
        batchFailed();
        return;
    }
    m_nonce = nonce;
    ServerManager::create(QStringLiteral("QuillarySvcReqCU"), m_clientId, false)
        ->sendPostRequest(m_settingManager->getCuRequestURL(), body, this);
    // The next batch goes out on the first timer run after this one's reply.
    if (!m_zelList.isEmpty()) m_timer.start(m_timing.coalesceMs);
}

// body and nonce are written only when everything has succeeded, so a failed call leaves the
// caller's values alone. It fails without an SDS id, a user profile or a device id, and the batch
// is then treated like one the server did not answer.
bool CURequest::createCURequest(const QStringList& zel1s, const QStringList& zel2s, QByteArray& body, QString& nonce) {
    QString unused, version, sdsId;
    if (!m_sdsManager || !m_sdsManager->getSdsId(unused, version, sdsId)) {
        QYLOG(ERROR, QStringLiteral("CURequest::createCURequest:  sds getVersion failed"));
        return false;
    }
    QVariantMap userProfile;
    if (!createUserProfile(userProfile, m_clientId, m_settingManager, m_sessionManager, true))
        return false;
    const QString deviceId = m_sessionManager ? m_sessionManager->getDeviceId(m_clientId) : QString();
    if (deviceId.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("CURequest::createCURequest: failed to get device id for client %1.").arg(m_clientId));
        return false;
    }
    const QString newNonce = QUuid::createUuid().toString().toUpper();
    const QVariantMap request{
        {QStringLiteral("zel1s"), zel1s},
        {QStringLiteral("zel2s"), zel2s},
        {QStringLiteral("lang"), m_settingManager->getLocale(m_clientId)},
        {QStringLiteral("quillaryProfile"),
         QVariantMap{{QStringLiteral("clientVersion"), m_settingManager->version()},
                     {QStringLiteral("sdsId"), sdsId},
                     {QStringLiteral("clientType"), QStringLiteral("SKERROW")},
                     {QStringLiteral("deviceId"), deviceId}}},
        {QStringLiteral("userProfile"), userProfile},
        {QStringLiteral("nonce"), newNonce},
        {QStringLiteral("timeStamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    const QVariantMap document{{QStringLiteral("consumableUnitsV6Request"), request}};
    QString text;
    if (!MvQuillaryUtil::QVariantToJson(document, text)) {
        QYLOG(ERROR, QStringLiteral("CURequest::createCURequest: failed serialize."));
        return false;
    }
    body = text.toUtf8();
    nonce = newNonce;
    QYLOG(DEBUG, QStringLiteral("CURequest::createCURequest: Request is ") + ServerRequestProfile::forLog(document));
    return true;
}

// Each way of not getting a usable answer, be it a network error, a status outside 200 to 299, an
// unknown body or a refused parse, leaves taken false and sends the batch to batchFailed.
void CURequest::onNetworkReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool taken = false;
    if (reply->error() != QNetworkReply::NoError) {
        QYLOG(ERROR, QStringLiteral("CURequest::onNetworkReplyFinished: statusCode=%1 error=%2 %3")
                         .arg(status)
                         .arg(static_cast<int>(reply->error()))
                         .arg(reply->errorString()));
        if (status == 403)
            QYLOG(ERROR, QStringLiteral("CURequest::onNetworkReplyFinished: StatusCode=403") +
                             QString::fromUtf8(reply->readAll().left(4096)));
    } else {
        QYLOG(TRACE, QStringLiteral("CURequest::onNetworkReplyFinished: no error"));
        if (status >= 200 && status <= 299) {
            const QByteArray body = reply->readAll();
            // The reply may be large: its size is logged, its text at TRACE once checked.
            QYLOG(DEBUG, QStringLiteral("CURequest::replyFinished: data: %1 bytes").arg(body.size()));
            if (body.contains(kResponse.toLatin1()))
                taken = parseCUResponse(body);
            else
                QYLOG(DEBUG, QStringLiteral("CURequest::onNetworkReplyFinished: recieved unknown response"));
        }
    }
    if (taken)
        batchDone();
    else
        batchFailed();
}

void CURequest::onNetworkReplyError(QNetworkReply::NetworkError) { batchFailed(); }

void CURequest::onProxyAuthenticationRequired(ProxyInfo&, bool&) { batchFailed(); }

void CURequest::batchDone() {
    m_inFlight.clear();
    m_busy = false;
    // Reports the end only when nothing is queued or waiting for a retry, because onFinished then
    // delivers the results of all batches together.
    if (m_zelList.isEmpty() && m_retries.isEmpty()) emit finished();
}

void CURequest::batchFailed() {
    // A failing reply reaches both the error and the finished operation:
    // the first one handles it.
    if (m_inFlight.isEmpty()) return;
    QStringList again;
    for (const QString& zel : m_inFlight) {
        // With maxAttempts 3, the first and second failures lead to a retry and the third gives
        // up. The time of giving up is then stored as the last ask, so the identifier is ignored
        // for suppressSecs from that moment.
        const int attempts = m_attempts.value(zel) + 1;
        if (attempts >= m_timing.maxAttempts) {
            QYLOG(ERROR, QStringLiteral("CURequest: giving up zel %1 after %2 attempts").arg(zel, QString::number(attempts)));
            m_attempts.remove(zel);
            m_lastAsked.insert(zel, m_clock());
        } else {
            m_attempts.insert(zel, attempts);
            if (!m_zelList.contains(zel)) again.append(zel);
        }
    }
    m_inFlight.clear();
    m_busy = false;
    // The failed identifiers wait for their retry; the others go on.
    const qint64 due = m_monotonic.elapsed() + m_timing.retryMs;
    for (const QString& zel : std::as_const(again)) m_retries.append({due, zel});
    // Reached when the last identifiers were given up. finished is still emitted, so that assets
    // received in earlier batches are delivered.
    if (m_zelList.isEmpty() && m_retries.isEmpty()) {
        emit finished();
        return;
    }
    if (!again.isEmpty()) {
        QYLOG(INFO, QStringLiteral("CURequest: %1 zels queued again, next attempt in %2 ms")
                        .arg(QString::number(again.size()), QString::number(m_timing.retryMs)));
        // A timer already running is set for an older entry, which falls due first; retryDue
        // starts it again for the rest.
        if (!m_retryTimer.isActive())
            m_retryTimer.start(static_cast<int>(qMax<qint64>(0, m_retries.first().first - m_monotonic.elapsed())));
    }
    if (!m_zelList.isEmpty()) m_timer.start(m_timing.coalesceMs);
}

// Returns false only when the body as a whole is unusable, which makes the batch be asked for
// again. A faulty element is skipped and the others are kept, so it causes no retry.
bool CURequest::parseCUResponse(const QByteArray& body) {
    QVariant parsed;
    if (!JsonReader::parse(QString::fromUtf8(body), parsed) || parsed.typeId() != QMetaType::QVariantMap ||
        parsed.toMap().isEmpty()) {
        QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: parse failed or no data"));
        return false;
    }
    const QVariantMap reply = parsed.toMap();
    // Comes before the body is logged and before anything is taken from it, so a reply that fails
    // the check leaves no trace in m_received or m_lastAsked.
    if (!MvQuillarySvcUtil::isValidAppCastSign(reply, body, m_nonce, ServerManager::signingKey())) {
        QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: isValidServerResponse failed"));
        return false;
    }
    QYLOG(TRACE, QStringLiteral("CURequest::parseCUResponse: data: ") + QString::fromUtf8(body.left(65536)));
    if (reply.value(kResponse).typeId() != QMetaType::QVariantMap) {
        QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: parse failed or no data"));
        return false;
    }
    const QVariantMap r = reply.value(kResponse).toMap();
    const qint64 now = m_clock();
    for (const QVariant& element : listAt(r, QStringLiteral("zel1ConsumableUnits")) + listAt(r, QStringLiteral("zel2ConsumableUnits"))) {
        if (!element.isValid() || element.isNull() || element.typeId() != QMetaType::QVariantMap) {
            QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: invalid cu data detected"));
            continue;
        }
        const QVariantMap m = element.toMap();
        const QString errorCode = isText(m.value(QStringLiteral("errorCode"))) ? m.value(QStringLiteral("errorCode")).toString() : QString();
        if (!errorCode.isEmpty()) {
            // An unknown identifier counts as asked at the time of the reply, which holds off the
            // next ask for suppressSecs. zel2 is used if present, otherwise zel1. Elements with
            // other error codes are passed over.
            if (errorCode == QLatin1String("NOT_FOUND")) {
                const QVariant zel2 = m.value(QStringLiteral("zel2"));
                const QVariant zel = zel2.isNull() ? m.value(QStringLiteral("zel1")) : zel2;
                if (isText(zel)) m_lastAsked.insert(zel.toString(), now);
            }
            continue;
        }
        const QVariant unit = m.value(QStringLiteral("consumableUnit"));
        if (unit.typeId() != QMetaType::QVariantMap) {
            QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: invalid cu data detected"));
            continue;
        }
        const QVariantMap cu = unit.toMap();
        if (!isText(cu.value(QStringLiteral("id"))) || cu.value(QStringLiteral("id")).toString().isEmpty()) {
            QYLOG(ERROR, QStringLiteral("CURequest::parseCUResponse: invalid cu data detected"));
            continue;
        }
        Asset asset;
        asset.fromAppCastItem(cu);
        // A unit without unitType also differs from "prd" and gets this state too.
        if (cu.value(QStringLiteral("unitType")) != QVariant(QStringLiteral("prd"))) asset.setState(14);
        asset.setValue(QStringLiteral("zels"), texts(listAt(cu, QStringLiteral("targetZel1s"))) +
                                                   texts(listAt(cu, QStringLiteral("targetZel2s"))));
        for (const auto& [from, to] : {std::pair{"dependencyCuIds", "dependency"}, std::pair{"supercedesCuIds", "supercedes"}}) {
            const QVariant ids = cu.value(QLatin1String(from));
            // A missing or null list leaves the value unset, while an empty list is stored as an
            // empty one.
            if (ids.isValid() && !ids.isNull()) asset.setValue(QLatin1String(to), normalizedIds(ids.toList()));
        }
        for (const char* flag : {"visible", "required"}) {
            const QString key = QLatin1String(flag);
            if (!cu.contains(key) || cu.value(key).toBool()) asset.setValue(key, QStringLiteral("1"));
        }
        // Filed by id, so a later unit with the same id replaces the earlier one, even across
        // batches.
        m_received.insert(asset.id(), asset);
    }
    return true;
}

// The parent links wait until now because an asset and its dependency may come in different
// batches. Clearing afterwards keeps delivered assets out of the next round; with nothing received
// no signal is sent.
void CURequest::onFinished() {
    if (m_received.isEmpty()) return;
    updateParents();
    emit newAsset(m_received, true);
    m_received.clear();
}

void CURequest::updateParents() {
    // The keys are copied first, since m_received[dependency] may add entries during the loop.
    // Such an entry holds only its parents and needs no visit of its own.
    const QStringList keys = m_received.keys();
    for (const QString& key : keys) {
        const QVariant dependencies = m_received.value(key).value(QStringLiteral("dependencyCuIds"));
        if (dependencies.isNull()) continue;
        for (const QString& d : texts(dependencies.toList())) {
            const QString dependency = normalizeZel(d);
            // If asset A lists B among its dependencyCuIds, B gets A added to its parents, once
            // even if B is listed twice.
            Asset& entry = m_received[dependency];
            QStringList parents = entry.value(QStringLiteral("parents")).toStringList();
            if (!parents.contains(key)) {
                parents.append(key);
                entry.setValue(QStringLiteral("parents"), parents);
            }
        }
    }
}
