#include "PackageReply.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int kTickMs = 50;

QByteArray head(int status, const char* reason, qint64 length, const QByteArray& extra = QByteArray()) {
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Type: application/octet-stream\r\n" +
           "Connection: close\r\nAccept-Ranges: bytes\r\nContent-Length: " + QByteArray::number(length) + "\r\n" +
           extra + "\r\n";
}

// The validators of the file's present content: a strong ETag made from its
// bytes and its modification time as an HTTP date.
QByteArray etagOf(const QByteArray& data) {
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(32) + '"';
}

QByteArray httpDate(const QDateTime& time) {
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}
}  // namespace

void PackageReply::start(QTcpSocket* socket, const QString& catalogue, const QString& name, const QByteArray& range,
                         const QByteArray& ifRange) {
    const QString path = catalogue + QStringLiteral("/packages/") + name;
    QFile file(path);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        !file.open(QIODevice::ReadOnly)) {
        socket->write(head(404, "Not Found", 0));
        socket->disconnectFromHost();
        return;
    }
    const QByteArray data = file.readAll();
    QFile behaviourFile(path + QStringLiteral(".behaviour"));
    QJsonObject b;
    if (behaviourFile.open(QIODevice::ReadOnly)) b = QJsonDocument::fromJson(behaviourFile.readAll()).object();

    const qint64 size = data.size();
    qint64 first = 0;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^bytes=(\\d+)-$")).match(QString::fromLatin1(range.trimmed()));
    // Validators: "validator" "etag" (default), "last-modified" or "none".
    const QString kind = b.value(QStringLiteral("validator")).toString(QStringLiteral("etag"));
    const QByteArray etag = etagOf(data);
    const QByteArray modified = httpDate(QFileInfo(path).lastModified());
    QByteArray validators;
    if (kind == QLatin1String("etag")) validators = "ETag: " + etag + "\r\n";
    if (kind == QLatin1String("last-modified")) validators = "Last-Modified: " + modified + "\r\n";
    // If-Range: the range only while the file is what the validator names
    // ("ignoreIfRange" true: a server that serves the range regardless).
    const QByteArray condition = ifRange.trimmed();
    const bool unchanged = condition.isEmpty() || b.value(QStringLiteral("ignoreIfRange")).toBool() ||
                           (kind == QLatin1String("etag") && condition == etag) ||
                           (kind == QLatin1String("last-modified") && condition == modified);
    const bool ranged = m.hasMatch() && unchanged && !b.value(QStringLiteral("ignoreRange")).toBool();
    QByteArray answer;
    QByteArray body;
    if (ranged) {
        first = m.captured(1).toLongLong();
        if (first >= size) {
            socket->write(head(416, "Range Not Satisfiable", 0, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n"));
            socket->disconnectFromHost();
            return;
        }
        const qint64 shown = b.value(QStringLiteral("wrongRange")).toBool() ? 0 : first;
        body = data.mid(first);
        answer = head(206, "Partial Content", body.size(),
                      "Content-Range: bytes " + QByteArray::number(shown) + "-" +
                          QByteArray::number(shown + body.size() - 1) + "/" + QByteArray::number(size) + "\r\n" +
                          validators);
        if (shown != first) body = data.mid(0, body.size());
    } else {
        body = data;
        answer = head(200, "OK", body.size(), validators);
    }
    if (b.contains(QStringLiteral("announce")))
        answer.replace("Content-Length: " + QByteArray::number(body.size()),
                       "Content-Length: " + QByteArray::number(b.value(QStringLiteral("announce")).toInteger()));
    if (b.contains(QStringLiteral("extra"))) body += QByteArray(b.value(QStringLiteral("extra")).toInt(), 'X');
    qint64 limit = body.size();
    bool holdOpen = false;
    if (b.contains(QStringLiteral("short"))) limit = qMin<qint64>(limit, b.value(QStringLiteral("short")).toInteger());
    if (b.contains(QStringLiteral("stallAfter"))) {
        limit = qMin<qint64>(limit, b.value(QStringLiteral("stallAfter")).toInteger());
        holdOpen = true;
    }
    socket->write(answer);
    new PackageReply(socket, body, limit, b.value(QStringLiteral("rate")).toInteger(), holdOpen);
}

PackageReply::PackageReply(QTcpSocket* socket, QByteArray body, qint64 limit, qint64 rate, bool holdOpen)
    : QObject(socket), m_socket(socket), m_body(std::move(body)), m_limit(limit), m_rate(rate), m_holdOpen(holdOpen) {
    if (m_rate <= 0) {
        sendMore();
        return;
    }
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &PackageReply::sendMore);
    m_timer->start(kTickMs);
    sendMore();
}

void PackageReply::sendMore() {
    const qint64 step = m_rate > 0 ? qMax<qint64>(1, m_rate * kTickMs / 1000) : m_limit;
    const qint64 n = qMin(step, m_limit - m_sent);
    if (n > 0) {
        m_socket->write(m_body.constData() + m_sent, n);
        m_sent += n;
    }
    if (m_sent < m_limit) return;
    if (m_timer) m_timer->stop();
    if (!m_holdOpen) m_socket->disconnectFromHost();
}
