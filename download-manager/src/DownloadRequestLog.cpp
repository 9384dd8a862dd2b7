/*
 * Gives access to the one request log, created on first use.
 */
#include "DownloadRequestLog.h"

#include "DownloadRequestLogImp.h"

DownloadRequestLog::~DownloadRequestLog() = default;

DownloadRequestLog* DownloadRequestLog::getInstance() {
    static DownloadRequestLogImp instance;
    return &instance;
}
