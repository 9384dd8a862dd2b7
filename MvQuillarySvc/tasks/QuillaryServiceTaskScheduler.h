#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class QuillaryServiceTask;

// Runs the service's periodic tasks, each on a single-shot timer of its own.
// A task is scheduled under its pair (clientId, name), compared without
// regard to case; scheduling under a pair that is present replaces the old
// entry. The first run comes at lastRun + interval, but never sooner than
// delay after scheduling; after every run the timer is armed again with the
// task's interval as it reads after the run. Everything runs on the service's
// main thread; timers and owned tasks are deleted with deleteLater, so a task
// may be removed or replaced from inside its own run.
class QuillaryServiceTaskScheduler : public QObject {
    Q_OBJECT
public:
    // The clock: milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    QuillaryServiceTaskScheduler();
    // Stops every timer; timers and owned tasks are deleted later.
    ~QuillaryServiceTaskScheduler() override;
    QuillaryServiceTaskScheduler(const QuillaryServiceTaskScheduler&) = delete;
    QuillaryServiceTaskScheduler& operator=(const QuillaryServiceTaskScheduler&) = delete;

    // Schedules task (not null). With owned the scheduler deletes the task
    // when it unschedules it; otherwise the caller keeps it and must keep it
    // alive while it is scheduled (a task deleted meanwhile is dropped at its
    // next timeout, never run).
    void addTask(QuillaryServiceTask* task, bool owned);
    // The task scheduled under the pair, or null.
    QuillaryServiceTask* getTask(const QString& clientId, const QString& taskName) const;
    // Unschedules the task of the pair; nothing (and no log line) when none is.
    void removeTask(const QString& clientId, const QString& taskName);

    // The milliseconds the pair's timer was last started with, or -1 when the
    // pair is not scheduled.
    int armedInterval(const QString& clientId, const QString& taskName) const;
    // Replaces the clock (tests); the default reads the current date and time.
    void setClock(Clock clock);

private slots:
    void onTimeout();

private:
    struct Entry {
        QPointer<QuillaryServiceTask> task;
        QString clientId;
        QString name;
        QTimer* timer = nullptr;
        bool owned = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    int indexOf(const QString& clientId, const QString& taskName) const;
    // Stops and drops the entry at index; deletes its task later when owned
    // and deleteTask is set.
    void dropEntry(int index, bool deleteTask);
    qint64 firstTimeout(const QuillaryServiceTask& task) const;

    QList<EntryPtr> m_entries;
    Clock m_clock;
};
