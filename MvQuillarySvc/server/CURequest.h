#pragma once

#include "Asset.h"
#include "IServerReceiver.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QTimer>

#include <functional>

class IPCManager;
class SdsManager;
class SessionManager;
class SettingManager;

// The timings of CURequest; the defaults are the service's.
struct CURequestTiming {
    int coalesceMs = 5000;        // quiet time before a batch goes out; also the poll while busy
    qint64 suppressSecs = 86400;  // an identifier is asked for at most once in this time
    int retryMs = 600000;         // wait before a failed batch is sent again
    int maxAttempts = 3;          // sends of one identifier before it is given up
};

// Asks the update service for the consumable units of installed products
// whose units the service does not know yet. Identifiers handed to
// getCUData are queued (each at most once per suppression period, 24 hours),
// collected until no new ones have come for the coalescing time (5 s), and
// sent in batches of at most 10 as signed "consumableUnitsV6Request" POSTs
// on behalf of the last logged-on user with a registered UI client who has
// accepted the privacy policy. The units of the replies become assets; when
// the queue is drained they are handed on together through newAsset.
//
// One request is in flight at a time, so every reply is checked against the
// nonce of the request it answers. A batch that fails (body not buildable,
// transport or HTTP error, proxy credentials asked for, a reply that is
// refused) is sent again after the retry delay, while the rest of the queue
// goes on meanwhile; after maxAttempts failures its identifiers are given up
// until the suppression period ends.
// Main thread only.
class CURequest : public QObject, public IServerReceiver {
    Q_OBJECT
public:
    using Timing = CURequestTiming;
    static constexpr int kBatchSize = 10;

    CURequest(SdsManager* sdsManager, IPCManager* ipcManager, SettingManager* settingManager,
              SessionManager* sessionManager, const Timing& timing = Timing());
    ~CURequest() override;

    // The client the requests are made for; found once and then kept.
    QString getClientId();
    // Builds the request body; nonce receives the nonce written into it.
    bool createCURequest(const QStringList& zel1s, const QStringList& zel2s, QByteArray& body, QString& nonce);
    // Takes one reply body: false when it is refused (not JSON, bad
    // signature or nonce, no "consumableUnitsV6Response" object); nothing of
    // a refused reply is kept.
    bool parseCUResponse(const QByteArray& body);
    // Gives every unit named in the dependencies of another the "parents" list of its dependents.
    void updateParents();

    bool busy() const { return m_busy; }
    // The identifiers waiting to go out: those due now, then those of failed
    // batches that wait for their retry.
    QStringList queue() const;
    QString nonce() const { return m_nonce; }
    const QHash<QString, Asset>& receivedUnits() const { return m_received; }
    // For tests: the nonce a reply must echo, and the clock (seconds since 1970 UTC).
    void setNonce(const QString& nonce) { m_nonce = nonce; }
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

signals:
    void finished();
    // The units gathered over a drained queue, by asset identifier; the
    // asset manager takes them (notify: tell the clients).
    void newAsset(const QHash<QString, Asset>& assets, bool notify);

public slots:
    void getCUData(const QStringList& zels);
    void sendCURequest();
    void onFinished();

private slots:
    void onNetworkReplyFinished() override;
    void onNetworkReplyError(QNetworkReply::NetworkError error) override;
    void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) override;

private:
    // The batch in flight failed: its identifiers wait for the retry delay
    // (or are given up) while the rest of the queue goes on.
    void batchFailed();
    // Moves the identifiers whose retry is due back into the queue and
    // schedules the next retry.
    void retryDue();
    // The reply to the batch in flight has been handled.
    void batchDone();

    bool m_busy = false;
    QString m_clientId;
    QString m_nonce;
    QStringList m_zelList;
    QStringList m_inFlight;
    QList<QPair<qint64, QString>> m_retries;  // (due, on m_monotonic, in ms; identifier)
    QElapsedTimer m_monotonic;
    QTimer m_retryTimer;
    QHash<QString, int> m_attempts;
    SdsManager* m_sdsManager;
    IPCManager* m_ipcManager;
    SettingManager* m_settingManager;
    SessionManager* m_sessionManager;
    QHash<QString, Asset> m_received;
    QHash<QString, qint64> m_lastAsked;
    QTimer m_timer;
    Timing m_timing;
    std::function<qint64()> m_clock;
};
