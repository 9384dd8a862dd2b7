#pragma once

#include <QtGlobal>

// The progress figures of one transaction, and, summed, of all of them.
// A fresh record is all zero except remainingTime -1; records are copied and
// compared field by field.
struct TransactionStatistics {
    qint64 bytesReceived = 0;
    qint64 bytesRemaining = 0;
    qint64 downloadSpeed = 0;   // bits per second, assets downloading only
    qint64 remainingTime = -1;  // seconds; -1 when the speed gives no divisor
    qint64 totalBytes = 0;
    qint32 assetCount = 0;
    qint32 pending = 0;        // assets below asset state 3
    qint32 paused = 0;         // asset state 4
    qint32 downloading = 0;    // asset state 3
    qint32 installQueued = 0;  // asset states 7, 8, 9 and 11
    qint32 installing = 0;     // asset state 10

    // remaining / (speed >> 3); -1 when that divisor is 0 or the quotient negative.
    static qint64 remainingFor(qint64 remaining, qint64 speed) {
        const qint64 divisor = speed >> 3;
        if (divisor == 0) return -1;
        const qint64 t = remaining / divisor;
        return t < 0 ? -1 : t;
    }

    bool operator==(const TransactionStatistics& o) const {
        return bytesReceived == o.bytesReceived && bytesRemaining == o.bytesRemaining &&
               downloadSpeed == o.downloadSpeed && remainingTime == o.remainingTime && totalBytes == o.totalBytes &&
               assetCount == o.assetCount && pending == o.pending && paused == o.paused &&
               downloading == o.downloading && installQueued == o.installQueued && installing == o.installing;
    }
    bool operator!=(const TransactionStatistics& o) const { return !(*this == o); }
};
