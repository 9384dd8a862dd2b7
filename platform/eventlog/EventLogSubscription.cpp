/*
 * Follows a journal file by polling it and hands the events of one provider to a callback.
 * subscribe notes where the file ends and starts a thread in run, which reads on from that offset,
 * cuts the bytes into lines with EventJournalLines and filters them through providerOf. The
 * threads share m_stop, which unsubscribe sets before it joins.
 */
#include "eventlog/EventLogSubscription.h"

#include "eventlog/EventJournalLines.h"
#include "eventlog/EventLog.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Gives -1 when the stat fails, as for a journal not yet created, and then leaves inode untouched.
long long sizeOf(const QByteArray& path, ino_t* inode) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return -1;
    if (inode) *inode = st.st_ino;
    return static_cast<long long>(st.st_size);
}
}  // namespace

EventLogSubscription::~EventLogSubscription() { unsubscribe(); }

QString EventLogSubscription::providerOf(const QString& xml) {
    QXmlStreamReader reader(xml);
    // A parse error also makes atEnd true, so a broken line ends the loop and gives an empty name.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Provider"))
            return reader.attributes().value(QStringLiteral("Name")).toString();
    }
    return QString();
}

bool EventLogSubscription::subscribe(const QString& channel, const QString& provider, Callback callback) {
    if (m_thread.joinable() || !callback) return false;
    if (!EventLog::isValidChannel(channel)) return false;
    const QString path = EventLog::journalPath(channel);
    // Measured before the thread starts, so an event appended right after subscribe returns lies
    // past the offset and is seen. A missing file starts at 0, as whatever it holds later is new.
    const long long start = sizeOf(path.toLocal8Bit(), nullptr);
    // An earlier unsubscribe leaves this true, which would end the new thread at once.
    m_stop = false;
    m_thread = std::thread(&EventLogSubscription::run, this, path, provider, std::move(callback), start < 0 ? 0 : start);
    return true;
}

void EventLogSubscription::unsubscribe() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    // Waits for a callback in progress, so this must be called from a thread other than the
    // callback's.
    m_thread.join();
}

void EventLogSubscription::run(QString path, QString provider, Callback callback, long long offset) {
    const QByteArray file = path.toLocal8Bit();
    ino_t inode = 0;
    sizeOf(file, &inode);
    EventJournalLines lines;
    const auto deliver = [&](const QByteArray& line) {
        const QString xml = QString::fromUtf8(line);
        if (providerOf(xml) == provider) callback(Action::Deliver, 0, xml);
    };
    while (!m_stop) {
        ino_t now = 0;
        const long long size = sizeOf(file, &now);
        // Size alone would miss a replacement at least as long as the old file, hence the inode.
        // An inode of 0 means no file was seen yet, so its first appearance is no error.
        if (size >= 0 && (size < offset || (inode != 0 && now != inode))) {
            // Truncated or replaced: start again at its beginning.
            callback(Action::Error, kRecordsMissing, QString());
            offset = 0;
            lines.reset();
        }
        if (size >= 0) inode = now;
        if (size > offset) {
            const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                char buffer[65536];
                const ssize_t n = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(offset));
                ::close(fd);
                if (n > 0) {
                    // The offset also passes a partial last line, whose bytes now wait in lines.
                    offset += n;
                    lines.append(buffer, n, deliver);
                    continue;  // more may be waiting
                }
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
