#include "MvFetchor.h"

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

void MvFetchor::destroy(Log* log) { delete log; }
void MvFetchor::destroy(DownloadMgr* manager) { delete manager; }
void MvFetchor::destroy(Download* download) { delete download; }
void MvFetchor::destroy(DownloadRequest* request) { delete request; }
