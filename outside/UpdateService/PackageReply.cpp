#include "PackageReply.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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
}  // namespace

void PackageReply::start(QTcpSocket* socket, const QString& catalogue, const QString& name, const QByteArray& range) {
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
    const bool ranged = m.hasMatch() && !b.value(QStringLiteral("ignoreRange")).toBool();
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
                          QByteArray::number(shown + body.size() - 1) + "/" + QByteArray::number(size) + "\r\n");
        if (shown != first) body = data.mid(0, body.size());
    } else {
        body = data;
        answer = head(200, "OK", body.size());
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
