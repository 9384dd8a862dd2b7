#pragma once

#include <QString>

// What a Transaction is made from: the manager's run mode and the request's
// choices. Texts default to empty, flags to false.
struct TransactionRecord {
    int deployment = 0;  // 1 in deployment mode
    bool configurable = false;
    QString id;        // the transaction id: the id of one of its assets
    QString clientId;  // "<_APPID>:<_USERID>"
    QString installPath;
    QString contentPath;
    bool installUpdates = false;  // ask for the products' updates first
};
