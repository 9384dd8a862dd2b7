/*
 * Wraps a NetworkOperation per request so that the caller gets a signal instead of waiting. make()
 * creates the operation and refuses a second while one exists; when it ends, RequestFinishedSlot
 * copies the outcome, takes the reply and lets the operation go.
 */
#include "NetworkOperationAsync.h"

#include <QBuffer>

NetworkOperationAsync::NetworkOperationAsync(QObject* parent) : QObject(parent) {}

NetworkOperationAsync::~NetworkOperationAsync() { delete m_operation; }

NetworkOperation* NetworkOperationAsync::make() {
    if (m_operation) return nullptr;  // one at a time
    m_operation = new NetworkOperation;
    // Queued, so the receiver may delete the reply after the reply's own finished() emission has
    // returned, and abortWith has by then stored its full error text.
    connect(m_operation, &NetworkOperation::RequestFinished, this, &NetworkOperationAsync::RequestFinishedSlot,
            Qt::QueuedConnection);
    connect(m_operation, &NetworkOperation::DownloadProgress, this, &NetworkOperationAsync::DownloadProgress);
    return m_operation;
}

void NetworkOperationAsync::StartOperation(const NetworkRequest& request, const QString& downloadToFile) {
    if (NetworkOperation* operation = make()) operation->StartOperation(request, downloadToFile, nullptr);
}

void NetworkOperationAsync::StartOperation(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data,
                                           int timeoutMs) {
    NetworkOperation* operation = make();
    if (!operation) return;
    m_data = data;
    // A local buffer is enough because execute() reads it to the end before returning.
    QBuffer device(&m_data);
    if (!operation->execute(request, verb, &device, timeoutMs, false)) {
        delete m_operation;
        m_operation = nullptr;
    }
}

void NetworkOperationAsync::AbortOperation() {
    if (m_operation) m_operation->AbortOperation();
}

void NetworkOperationAsync::RequestFinishedSlot() {
    if (!m_operation) return;
    m_status = m_operation->status();
    m_errorText = m_operation->errorText();
    // The reply is taken first, since the operation's destructor would delete it. Clearing
    // m_operation before the signal lets the receiver start the next request from its handler.
    NetworkReply* reply = m_operation->takeReply();
    m_operation->deleteLater();
    m_operation = nullptr;
    emit RequestFinished(reply);
}
