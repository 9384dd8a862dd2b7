#pragma once

#include "EventSubscriber.h"
#include "FetchorExport.h"
#include "FetchorTypes.h"

#include <cstddef>
#include <cstdint>
#include <list>

class Download;
class DownloadRequest;

// Turns requests into downloads, limits how many run at once, carries out the
// worker commands and checks disk space. Subscribed to the EventPublisher
// for its whole life. The download manager provides the implementation
// (DownloadMgrImp).
class MVFETCHOR_API DownloadMgr : public EventSubscriber {
public:
    void notify(const DownloadEvent& event) override = 0;
    virtual void hold() = 0;
    // Recreates the downloads of the request log file; true when one was made.
    virtual bool restoreAll() = 0;
    virtual void release() = 0;
    virtual Download* createDownload(DownloadRequest* request) = 0;
    virtual bool launch(Download* download) = 0;
    virtual void remove(Download* download) = 0;
    // Applies a WorkerCommand to the download (or, with null, to every one).
    virtual bool control(Download* download, uint32_t command) = 0;
    virtual bool isAnyRunning() = 0;
    virtual const std::list<Download*>& getDownloads() = 0;
    virtual int countInState(DownloadState state) = 0;
    // Sets the concurrency limit; values above 256 are ignored.
    virtual void setMaxDownloads(int n) = 0;
    // A ValidationResult value.
    virtual unsigned long checkRequest(DownloadRequest* request) = 0;
    virtual bool isUrlListed(const wchar_t* url) = 0;
    virtual bool isEmpty() = 0;
    // Copies the default destination folder into buffer; its length, or -1
    // when capacity is too small.
    virtual int getDefaultDestDir(wchar_t* buffer, size_t capacity) = 0;
    virtual void setDefaultDestDir(const wchar_t* path) = 0;
    // Shortfall of free space for the request; -1 when its drive does not exist.
    virtual int64_t requiredSpace(DownloadRequest* request) = 0;
    virtual void checkDiskSpace() = 0;
    virtual uint64_t pendingSpace(const wchar_t* path) = 0;

    DownloadMgr(const DownloadMgr&) = default;
    DownloadMgr& operator=(const DownloadMgr&) = default;

protected:
    friend class MvFetchor;
    DownloadMgr() = default;
    ~DownloadMgr() override;
};
