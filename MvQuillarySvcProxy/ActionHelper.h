#pragma once

#include <QObject>

// The base of every action of the per-user proxy. An action emits completed()
// exactly once, when it has nothing more to do; progress() is declared for
// actions that report through it.
class ActionHelper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ActionHelper() override = default;

    // The proxy's exit code for actions that hand one back (install).
    virtual int exitCode() = 0;

public slots:
    virtual void run() = 0;

signals:
    void completed();
    void progress(qint64 completed, qint64 total);
};
