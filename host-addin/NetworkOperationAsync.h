#pragma once

#include "NetworkOperation.h"

#include <QObject>

// A network operation that nobody waits for: StartOperation runs it, and
// RequestFinished hands over its reply (the receiver owns it then), with
// status() and errorText() copied from the operation. One operation at a
// time; the operation is released when it ends.
class NetworkOperationAsync : public QObject {
    Q_OBJECT
public:
    explicit NetworkOperationAsync(QObject* parent = nullptr);
    ~NetworkOperationAsync() override;

    int status() const { return m_status; }
    QString errorText() const { return m_errorText; }

signals:
    void DownloadProgress(NetworkReply* reply, qint64 done, qint64 total);
    void RequestFinished(NetworkReply* reply);

public slots:
    // A download of request into downloadToFile.
    void StartOperation(const NetworkRequest& request, const QString& downloadToFile);
    // request with verb and data, ending after timeoutMs (when positive).
    void StartOperation(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data, int timeoutMs);
    void AbortOperation();
    void RequestFinishedSlot();

private:
    NetworkOperation* make();
    NetworkOperation* m_operation = nullptr;
    QByteArray m_data;
    int m_status = -1;
    QString m_errorText;
};
