#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the thread that installed
// them: the signal handler only writes the signal number into a pipe (the
// one thing that is safe there), and a socket notifier on the pipe's read
// end emits stopRequested in the event loop. One instance a process; create
// and destroy it on the main thread.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    // Restores the handlers that were there before install and closes the pipe.
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Installs the handlers. False when another instance is installed or the
    // pipe or a handler cannot be set up (nothing is left installed then).
    bool install();
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // A stop signal arrived (signalNumber is SIGTERM or SIGINT). Emitted once
    // for every signal delivered.
    void stopRequested(int signalNumber);

private:
    void onReadable();
    void uninstall();

    QSocketNotifier* m_notifier = nullptr;
};
