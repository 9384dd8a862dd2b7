#pragma once

#include "FetchorExport.h"
#include "FetchorTypes.h"

#include <set>

class DownloadRequest;

// The request log file ("download.info"): a UTF-16LE INI file with a
// [Preferences] section and one section per request, named by the request's
// getUrl. Every operation reads, changes and replaces the file as one step
// under a lock shared by all threads and processes, so concurrent writers
// lose no entry and a crash leaves the old or the new file.
//
// What is read back is checked key by key: a key that is not valid text, is
// too long, is not a number where one is due, or names a folder outside the
// library's download folders is refused (taken as absent) and reported as a
// warning event. The scrambled authentication key is never written.
class MVFETCHOR_API DownloadRequestLog {
public:
    // The process-wide request log, created by the first call with no file.
    static DownloadRequestLog* getInstance();

    // Uses the file at path (created with its folder when missing), or with a
    // null path "download.info" in the user's "Melverin/Melverin Download
    // Manager" data folder. A new file holds [Preferences] VERSION=1.2.
    // True when a file path is set.
    virtual bool open(const wchar_t* path) = 0;
    // Writes the request's section unless one with a DEST_DIR exists; false
    // when nothing could be written (no URL entries, no file, write failure).
    virtual bool add(DownloadRequest* request) = 0;
    virtual bool remove(const wchar_t* section) = 0;
    // True when the section has a non-empty DEST_DIR.
    virtual bool contains(const wchar_t* section) = 0;
    // Reads the section into request; false as soon as a required key
    // (VERSION, STATE, ORIGINAL_URL, URLS, NAME, DEST_DIR) is absent or refused.
    virtual bool load(const wchar_t* section, DownloadRequest* request) = 0;
    // Loads every request section into set (new requests the caller owns);
    // sections that fail to load are removed from the file.
    virtual bool loadAll(std::set<DownloadRequest*>& set) = 0;
    virtual bool saveLaunchInfo(DownloadRequest* request) = 0;
    virtual bool saveDestDir(DownloadRequest* request) = 0;
    virtual bool saveState(DownloadRequest* request, DownloadState state) = 0;
    virtual bool saveCheckpoint(DownloadRequest* request, DownloadState state, int id) = 0;
    virtual bool saveUseSwarmlet(DownloadRequest* request) = 0;
    // The file path; empty until open.
    virtual const wchar_t* getFilePath() = 0;

    DownloadRequestLog(const DownloadRequestLog&) = default;
    DownloadRequestLog& operator=(const DownloadRequestLog&) = default;

protected:
    DownloadRequestLog() = default;
    virtual ~DownloadRequestLog();
};
