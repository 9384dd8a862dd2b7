#pragma once

#include "DownloadMgr.h"

#include <QString>

#include <list>
#include <mutex>
#include <set>

class DownloadImp;

// The manager a caller gets from MvFetchor::createDownloadMgr: turns
// requests into downloads, keeps them, limits how many run at once, carries
// out the worker commands by state, checks disk space before a start and
// reacts to the events its downloads publish.
class DownloadMgrImp : public DownloadMgr {
public:
    static constexpr int kMaxLimit = 256;
    static constexpr int64_t kSpareSpace = 0x6400000;  // kept free beyond what a download needs

    DownloadMgrImp();
    ~DownloadMgrImp() override;

    void notify(const DownloadEvent& event) override;
    void hold() override { m_hold = true; }
    bool restoreAll() override;
    void release() override { m_hold = false; }
    Download* createDownload(DownloadRequest* request) override;
    bool launch(Download* download) override;
    void remove(Download* download) override;
    bool control(Download* download, uint32_t command) override;
    bool isAnyRunning() override;
    const std::list<Download*>& getDownloads() override { return m_downloads; }
    int countInState(DownloadState state) override;
    void setMaxDownloads(int n) override;
    int maxDownloads() const { return m_maxDownloads; }
    unsigned long checkRequest(DownloadRequest* request) override;
    bool isUrlListed(const wchar_t* url) override;
    bool isEmpty() override { return m_downloads.empty(); }
    int getDefaultDestDir(wchar_t* buffer, size_t capacity) override;
    void setDefaultDestDir(const wchar_t* path) override;
    int64_t requiredSpace(DownloadRequest* request) override;
    // Whether two paths (each taken at its nearest existing folder) are on
    // one file system: the counterpart of "on the same drive".
    static bool sameFileSystem(const QString& a, const QString& b);
    void checkDiskSpace() override;
    uint64_t pendingSpace(const wchar_t* path) override;

    // -1 when the free space of path's file system cannot be learnt (the
    // failure is reported, never taken as room), else the shortfall for needed.
    static int64_t shortfall(const std::wstring& path, int64_t needed);
    // Version text compared from the left, up to four numbers; true when newer than "1.2".
    static bool isNewerVersion(const std::wstring& version);

private:
    bool startDownload(Download* download);
    void publishActive();
    bool listed(Download* download) const;

    int m_maxDownloads = 3;
    std::set<Download*> m_active;
    bool m_hold = false;
    std::list<Download*> m_downloads;
    std::recursive_mutex m_lock;
    std::wstring m_defaultDest;
};
