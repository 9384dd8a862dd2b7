#pragma once

#include <QObject>

// Tells the system watcher that the installer has finished work on the
// machine (its end-of-transaction event), so that installed products are
// harvested again. The platform implementation holds the subscription.
class QuillaryServiceSystemEventWatcher : public QObject {
    Q_OBJECT
public:
    ~QuillaryServiceSystemEventWatcher() override = default;

    // A new watcher of this platform, subscribed; the caller owns it.
    static QuillaryServiceSystemEventWatcher* create();

    // Logs and emits harvestEventTriggered().
    virtual void triggerHarvestEvent();
    virtual void subscribe() = 0;
    virtual void unsubscribe() = 0;

signals:
    void harvestEventTriggered();

protected:
    QuillaryServiceSystemEventWatcher() = default;
};
