#include "MvFetchor.h"

#include "DownloadImp.h"
#include "DownloadMgrImp.h"
#include "DownloadRequestImp.h"
#include "LogImp.h"

#include <new>

Log* MvFetchor::createLog(const wchar_t* path) {
    LogImp* log = new (std::nothrow) LogImp();
    if (!log) return nullptr;
    if (!log->open(path)) {
        delete log;
        return nullptr;
    }
    return log;
}

DownloadRequest* MvFetchor::createDownloadRequest() { return new (std::nothrow) DownloadRequestImp(); }

DownloadMgr* MvFetchor::createDownloadMgr() { return new (std::nothrow) DownloadMgrImp(); }

Download* MvFetchor::createDownload(DownloadRequest* request, DownloadMgr* manager) {
    if (!request) return nullptr;
    return new (std::nothrow) DownloadImp(request, manager);
}

void MvFetchor::destroy(Log* log) { delete log; }
void MvFetchor::destroy(DownloadMgr* manager) { delete manager; }
void MvFetchor::destroy(Download* download) { delete download; }
void MvFetchor::destroy(DownloadRequest* request) { delete request; }
