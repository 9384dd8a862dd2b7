#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// One answer of the stand-in to a package download ("/packages/<name>"):
// the file <catalogue>/packages/<name>, whole (200) or from a requested
// "Range: bytes=<first>-" (206 with Content-Range). Every answer carries a
// validator of the file's present bytes (a strong ETag, or Last-Modified), and
// a range asked with If-Range is served only while that validator still
// matches (otherwise 200 and the whole file), so a test may change the file
// between two parts. How it misbehaves is set
// by <catalogue>/packages/<name>.behaviour, a JSON object (every member
// optional):
//   "rate"        bytes a second (default: all at once)
//   "short"       only this many bytes of the body are sent, then the
//                 connection closes (the length announced stays whole)
//   "extra"       this many bytes more than announced follow the body
//   "announce"    the Content-Length announced instead of the true one
//   "stallAfter"  after this many bytes the connection is held open, silent
//   "wrongRange"  true: a range request gets 206 with a range from byte 0
//   "ignoreRange" true: a range request gets 200 and the whole file
//   "validator"   "etag" (default), "last-modified" or "none"
//   "ignoreIfRange" true: a range is served even when If-Range no longer matches
// Deletes itself when the connection ends.
class PackageReply : public QObject {
    Q_OBJECT
public:
    // Starts answering on socket (not owned; the reply lives as its child).
    static void start(QTcpSocket* socket, const QString& catalogue, const QString& name, const QByteArray& range,
                      const QByteArray& ifRange = QByteArray());

private:
    PackageReply(QTcpSocket* socket, QByteArray body, qint64 limit, qint64 rate, bool holdOpen);
    void sendMore();

    QTcpSocket* m_socket = nullptr;
    QByteArray m_body;
    qint64 m_sent = 0;
    qint64 m_limit = 0;  // bytes to send in all
    qint64 m_rate = 0;
    bool m_holdOpen = false;
    QTimer* m_timer = nullptr;
};
