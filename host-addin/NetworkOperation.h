#pragma once

#include "ICancelController.h"
#include "NetworkAccessManager.h"
#include "NetworkReply.h"

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

// Runs one HTTP operation at a time with a time-out and cancellation, waiting
// for it in a local event loop that takes no user input, or downloading into
// a file through "<file>.mvdownload". status(): -1 before any result, 0
// success, 1 failure, 2 cancelled; errorText() says why.
class NetworkOperation : public QObject {
    Q_OBJECT
public:
    explicit NetworkOperation(std::shared_ptr<ICancelController> cancel = nullptr, QObject* parent = nullptr);
    // Aborts a running reply ("Object deleted") and releases it.
    ~NetworkOperation() override;

    // None while a reply runs. Otherwise starts request with verb (GET
    // without data; any other verb with the bytes of data), arms a
    // time-out of timeoutMs (when positive) and, with wait, returns only
    // once the operation has ended. The reply stays the operation's.
    NetworkReply* execute(const NetworkRequest& request, const QByteArray& verb, QIODevice* data, int timeoutMs, bool wait);

    int status() const { return m_status; }
    QString errorText() const { return m_errorText; }
    NetworkAccessManager* accessManager();
    // Hands the last reply to the caller (who owns it then); none while it runs.
    NetworkReply* takeReply();

    static constexpr int DownloadTimeoutMs = 180000;

signals:
    void RequestFinished();
    void DownloadProgress(NetworkReply* reply, qint64 done, qint64 total);

public slots:
    void StartOperation(const NetworkRequest& request, const QString& downloadToFile, QThread* threadToExit);
    void AbortOperation();
    void ReadyRead();
    void RequestFinishedSlot();
    void Timeout();
    void CanceledSlot();

private:
    void abortWith(const QString& message);
    void finishDownload();
    void releaseReply();

    std::shared_ptr<ICancelController> m_cancel;
    QString m_downloadPath, m_tempPath;
    QFile m_tempFile;
    int m_status = -1;
    QString m_errorText;
    NetworkAccessManager* m_manager = nullptr;
    NetworkReply* m_reply = nullptr;
    QPointer<QThread> m_threadToExit;
    QEventLoop* m_loop = nullptr;
    QTimer m_timer;
    bool m_finished = false;
};
