#include "QuillaryServiceTaskScheduler.h"

#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "QuillaryServiceTask.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include <limits>

#include <utility>

namespace {

// A QTimer takes a signed 32-bit count of milliseconds.
int timerMs(qint64 ms) {
    if (ms < 0) return 0;
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

// lastRun as a local date and time: the system locale's short date and "h:mmap".
QString lastRunText(qint64 lastRun) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(lastRun).toLocalTime();
    return QLocale::system().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           when.time().toString(QStringLiteral("h:mmap"));
}

}  // namespace

QuillaryServiceTaskScheduler::QuillaryServiceTaskScheduler()
    : QObject(nullptr), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

QuillaryServiceTaskScheduler::~QuillaryServiceTaskScheduler() {
    for (const EntryPtr& entry : std::as_const(m_entries)) {
        entry->timer->stop();
        entry->timer->deleteLater();
        if (entry->owned && entry->task) entry->task->deleteLater();
    }
    m_entries.clear();
}

void QuillaryServiceTaskScheduler::setClock(Clock clock) { m_clock = std::move(clock); }

int QuillaryServiceTaskScheduler::indexOf(const QString& clientId, const QString& taskName) const {
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = *m_entries.at(i);
        if (MvQuillarySvcUtil::sameClientId(entry.clientId, clientId) &&
            entry.name.compare(taskName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qint64 QuillaryServiceTaskScheduler::firstTimeout(const QuillaryServiceTask& task) const {
    // 3. next = interval + lastRun - now, interval taken as unsigned 32-bit.
    const qint64 next = static_cast<qint64>(task.interval()) + task.lastRun() - m_clock();
    // 4. Never negative, never sooner than delay.
    const quint32 delay = task.delay();
    if (next < 0 || static_cast<quint64>(next) < delay) return delay;
    return next;
}

void QuillaryServiceTaskScheduler::addTask(QuillaryServiceTask* task, bool owned) {
    if (!task) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceTaskScheduler::addTask: no task given"));
        return;
    }
    // 1. One entry per pair: the old one goes. The same object scheduled
    //    again is kept alive whatever its old entry said.
    const QString clientId = task->clientId();
    const QString name = task->name();
    const int existing = indexOf(clientId, name);
    if (existing >= 0) {
        QYLOG(TRACE, QStringLiteral("QuillaryServiceTaskScheduler::removeTask: (clientId: %1, task: %2)")
                         .arg(m_entries.at(existing)->clientId, m_entries.at(existing)->name));
        dropEntry(existing, m_entries.at(existing)->task != task);
    }
    // 2. A single-shot timer of its own, at the end of the list.
    auto entry = std::make_shared<Entry>();
    entry->task = task;
    entry->clientId = clientId;
    entry->name = name;
    entry->timer = new QTimer;
    entry->timer->setSingleShot(true);
    entry->owned = owned;
    m_entries.append(entry);
    // 3-4. The first timeout; 5. logged; 6. armed.
    const qint64 next = firstTimeout(*task);
    QYLOG(INFO, QStringLiteral("QuillaryServiceTaskScheduler::addTask: clientId: %1, task: %2, interval: %3, "
                               "lastRun=%4, nextTimeout=%5")
                    .arg(clientId, name)
                    .arg(task->interval())
                    .arg(lastRunText(task->lastRun()))
                    .arg(next));
    connect(entry->timer, &QTimer::timeout, this, &QuillaryServiceTaskScheduler::onTimeout);
    entry->timer->start(timerMs(next));
}

QuillaryServiceTask* QuillaryServiceTaskScheduler::getTask(const QString& clientId, const QString& taskName) const {
    const int index = indexOf(clientId, taskName);
    return index < 0 ? nullptr : m_entries.at(index)->task.data();
}

void QuillaryServiceTaskScheduler::removeTask(const QString& clientId, const QString& taskName) {
    const int index = indexOf(clientId, taskName);
    if (index < 0) return;
    QYLOG(TRACE, QStringLiteral("QuillaryServiceTaskScheduler::removeTask: (clientId: %1, task: %2)")
                     .arg(clientId, taskName));
    dropEntry(index, true);
}

void QuillaryServiceTaskScheduler::dropEntry(int index, bool deleteTask) {
    const EntryPtr entry = m_entries.takeAt(index);
    entry->timer->stop();
    entry->timer->deleteLater();
    if (deleteTask && entry->owned && entry->task) entry->task->deleteLater();
}

int QuillaryServiceTaskScheduler::armedInterval(const QString& clientId, const QString& taskName) const {
    const int index = indexOf(clientId, taskName);
    return index < 0 ? -1 : m_entries.at(index)->timer->interval();
}

void QuillaryServiceTaskScheduler::onTimeout() {
    const QObject* timer = sender();
    // 1. A copy: run may add, remove or replace entries.
    const QList<EntryPtr> entries = m_entries;
    for (const EntryPtr& entry : entries) {
        if (entry->timer != timer) continue;
        if (!entry->task) {
            // A task the scheduler does not own was deleted while scheduled.
            QYLOG(WARN, QStringLiteral("QuillaryServiceTaskScheduler::onTimeout: task %2 of %1 no longer exists")
                            .arg(entry->clientId, entry->name));
            const int index = m_entries.indexOf(entry);
            if (index >= 0) dropEntry(index, false);
            continue;
        }
        // 2. Logged; 3. run.
        QYLOG(INFO, QStringLiteral("QuillaryServiceTaskScheduler::onTimeout: clientId: %1, task: %2, task.interval: %3")
                        .arg(entry->clientId, entry->name)
                        .arg(entry->task->interval()));
        entry->task->run();
        // 4. Armed again with the interval read now, unless run unscheduled it.
        if (m_entries.contains(entry) && entry->task) entry->timer->start(timerMs(entry->task->interval()));
    }
}
