#pragma once

#include <QString>

// One queued install of the install manager.
struct InstallRecord {
    enum Status { Queued = 1, HandedOut = 2, Paused = 3 };

    QString clientId;
    QString assetId;
    QString file;         // the downloaded package
    QString commandLine;  // InstallManager::buildCommandLine
    qint32 successCode = 0;  // the package entry's "errorCode"; 0: the usual codes
    int status = Queued;
    QString updateChain;  // the transaction's product-updates reply; may be empty
};
