#pragma once

#include <QObject>
#include <QString>

// One kind of periodic work of the service, driven by the task scheduler
// (QuillaryServiceTaskScheduler). A task is known by the pair (clientId(),
// name()), compared without regard to case; both must stay the same for the
// life of the object. It tells the scheduler when it last ran, how often it
// runs and how long to wait at least before its first run. Tasks are created
// without parent and live on the service's main thread.
class QuillaryServiceTask : public QObject {
    Q_OBJECT
public:
    QuillaryServiceTask();
    ~QuillaryServiceTask() override;
    QuillaryServiceTask(const QuillaryServiceTask&) = delete;
    QuillaryServiceTask& operator=(const QuillaryServiceTask&) = delete;

    // Milliseconds between two runs.
    virtual quint32 interval() const = 0;
    // When the task last did its work, in milliseconds since
    // 1970-01-01T00:00:00Z; a task that never ran gives a time far in the past.
    virtual qint64 lastRun() const = 0;
    // The least number of milliseconds between scheduling and the first run.
    virtual quint32 delay() const = 0;
    // The task name, a service-wide constant.
    virtual QString name() const = 0;
    // The client identifier (application identifier, ":" and user identifier)
    // or a fixed identifier of the service.
    virtual QString clientId() const = 0;

public slots:
    // Does the task's work; usually starts asynchronous work and returns at once.
    virtual void run() = 0;
};
