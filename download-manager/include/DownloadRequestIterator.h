#pragma once

#include "FetchorExport.h"

#include <set>

class DownloadRequest;
class DownloadRequestLog;

// Walks the requests of a request log file: loads them all at construction.
// Destroying the iterator frees its set, not the requests, which the caller
// takes over (each through MvFetchor::destroy when it does not hand it on).
class MVFETCHOR_API DownloadRequestIterator {
public:
    explicit DownloadRequestIterator(DownloadRequestLog* log);
    virtual ~DownloadRequestIterator();
    virtual bool hasNext();
    // The current request (null at the end); advances.
    virtual DownloadRequest* next();

    DownloadRequestIterator(const DownloadRequestIterator&) = delete;
    DownloadRequestIterator& operator=(const DownloadRequestIterator&) = delete;

private:
    std::set<DownloadRequest*> m_requests;
    std::set<DownloadRequest*>::iterator m_position;
};
