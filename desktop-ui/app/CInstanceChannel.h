#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// The one running UI of a user: the first instance listens on a local socket
// named by the instance key in the user's private socket folder (only that
// user and root may enter it); a later start connects there, hands over its
// word ("activate" or "postPurchase", one line) and waits for the answer "0".
class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit CInstanceChannel(const QString& instanceKey, QObject* parent = nullptr);

    // Hands word to the running instance; true when it answered, false when
    // no instance listens (or it did not answer within the wait).
    bool handOver(const QString& word, int waitMs = 5000);
    // Starts listening as the running instance; false when the folder is not
    // the user's own or the name cannot be taken.
    bool listen();
    QString socketPath() const;

signals:
    // A later start handed over word.
    void received(const QString& word);

private:
    void onConnection();

    QString m_key;
    QLocalServer m_server;
};
