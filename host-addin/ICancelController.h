#pragma once

#include <QObject>

// A source of cancellation for network operations: emitting Canceled
// aborts every operation connected to it.
class ICancelController : public QObject {
    Q_OBJECT
signals:
    void Canceled();
};
