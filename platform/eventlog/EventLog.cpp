/*
 * Turns an event into one line of XML and adds it to the journal file of its channel. append
 * checks the channel name before journalPath builds a path from it, has toXml make the text, and
 * writes the line under a lock on the journal itself. Nothing is kept between calls; the file is
 * opened and closed each time.
 */
#include "eventlog/EventLog.h"

#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool EventLog::isValidChannel(const QString& channel) {
    // Neither a slash nor a dot matches, so the name stays a single component of the path that
    // journalPath builds.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return allowed.match(channel).hasMatch();
}

QString EventLog::journalPath(const QString& channel) {
    return KnownFolders::eventLogFolder() + QLatin1Char('/') + channel + QStringLiteral(".journal");
}

QString EventLog::toXml(const Event& event) {
    QString xml;
    QXmlStreamWriter w(&xml);
    w.writeStartElement(QStringLiteral("Event"));
    w.writeDefaultNamespace(QStringLiteral("http://schemas.microsoft.com/win/2004/08/events/event"));
    w.writeStartElement(QStringLiteral("System"));
    w.writeEmptyElement(QStringLiteral("Provider"));
    w.writeAttribute(QStringLiteral("Name"), event.provider);
    w.writeTextElement(QStringLiteral("EventID"), QString::number(event.eventId));
    w.writeTextElement(QStringLiteral("Level"), QString::number(event.level));
    w.writeEmptyElement(QStringLiteral("TimeCreated"));
    // The time is that of this call, taken before append waits for the lock, so neighbouring lines
    // may be slightly out of time order.
    w.writeAttribute(QStringLiteral("SystemTime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("EventData"));
    for (const QString& d : event.data) w.writeTextElement(QStringLiteral("Data"), d);
    w.writeEndElement();
    w.writeEndElement();
    // The writer escapes markup but keeps line breaks in text; the journal
    // holds one event a line.
    xml.replace(QLatin1Char('\n'), QStringLiteral("&#10;"));
    // Both replacements must follow the writing, since the writer would escape the ampersand of a
    // reference put into the text earlier.
    xml.replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
    return xml;
}

bool EventLog::append(const QString& channel, const Event& event, QString* error) {
    if (!isValidChannel(channel)) {
        if (error) *error = QStringLiteral("the channel name \"%1\" is not allowed").arg(channel);
        return false;
    }
    QDir().mkpath(KnownFolders::eventLogFolder());
    const QByteArray path = journalPath(channel).toLocal8Bit();
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // when the journal's name is a symbolic link.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray line = (toXml(event) + QLatin1Char('\n')).toUtf8();
    ::flock(fd, LOCK_EX);
    qsizetype done = 0;
    // A write may take only part of the line; the loop goes on from done, still under the lock.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (done != line.size()) {
        if (error) *error = QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(path));
        return false;
    }
    return true;
}
