#pragma once

// The download-manager library: the factory and every interface it hands out.
#include "Download.h"
#include "DownloadMgr.h"
#include "DownloadRequest.h"
#include "DownloadRequestIterator.h"
#include "DownloadRequestLog.h"
#include "EventPublisher.h"
#include "EventSubscriber.h"
#include "FetchorExport.h"
#include "FetchorTypes.h"
#include "Log.h"
#include "ProxyInfo.h"
#include "Stats.h"
#include "Swarmlet.h"
#include "Target.h"
#include "UrlAuth.h"

// The factory: every object comes from here and goes back through destroy,
// which runs the object's virtual destructor; destroy ignores null. A
// Download owns its DownloadRequest; a DownloadMgr owns its downloads.
class MVFETCHOR_API MvFetchor {
public:
    // A text log subscribed to the publisher; path null makes a new "MV_"
    // file in the temporary folder. Null when the file cannot be opened or
    // the resource module (libMvFetchorRes.so) is not loaded.
    static Log* createLog(const wchar_t* path);
    // A request with the defaults: version "1.2", state pending, parameter
    // names "authparam=" and "SESSION_ID=", a save interval of 700 MiB.
    static DownloadRequest* createDownloadRequest();

    // A manager with the concurrency limit 3, subscribed to the publisher.
    static DownloadMgr* createDownloadMgr();
    // A download of request (taken over: the download deletes it) made by
    // manager; its state and status are the request's. Null on lack of memory.
    static Download* createDownload(DownloadRequest* request, DownloadMgr* manager);

    static void destroy(Log* log);
    static void destroy(DownloadMgr* manager);
    static void destroy(Download* download);
    static void destroy(DownloadRequest* request);
};
