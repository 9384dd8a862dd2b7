#pragma once
// A download for tests of what reads downloads (the text log): it holds a
// real request and real statistics and answers the accessors; it has no
// pipeline and no worker.

#include "Download.h"
#include "DownloadRequestImp.h"
#include "StatsImp.h"
#include "StatsSource.h"

class TestDownload : public Download, private StatsSource {
public:
    TestDownload() : m_stats(*this, [this] { return ticks; }) {}
    ~TestDownload() override = default;

    DownloadRequestImp request;
    DownloadState state = DownloadState::pending;
    uint32_t status = 0;
    uint32_t stageError = 0;
    uint64_t ticks = 1000;
    StatsImp& stats() { return m_stats; }

    bool hasPipeline() override { return false; }
    bool initPipeline() override { return false; }
    Target* addStage(Stream*, const StageConfig&) override { return nullptr; }
    const wchar_t* initUrl() override { return request.getCurrentUrl(false); }
    Stream* replaceWriter() override { return nullptr; }
    pthread_t start() override { return 0; }
    void setPending() override { state = DownloadState::pending; }
    bool revalidate() override { return false; }
    bool pause() override { return false; }
    bool resume() override { return false; }
    bool stop(bool) override { return false; }
    bool wait() override { return true; }
    int stagesReady() override { return 1; }
    DownloadRequest* getRequest() override { return &request; }
    bool reportError(unsigned long) override { return false; }
    DownloadState getState() override { return state; }
    uint32_t getStatus() override { return status; }
    uint32_t getStageError() override { return stageError; }
    int32_t getPeerStatus() override { return 0; }
    void setUseSwarmlet(bool use) override { request.setUseSwarmlet(use); }
    Stats* getStats() override { return &m_stats; }
    pthread_t getThreadHandle() override { return 0; }
    uint32_t getThreadId() override { return 0; }
    bool isStarted() override { return false; }
    void setStatus(uint32_t s) override { status = s; }
    void setBlockDownloadedSize(uint64_t size) override { request.setBlockDownloadedSize(size); }
    uint64_t getTotalDownloaded() override {
        return request.getTotalDownloadedSize() + request.getBlockDownloadedSize();
    }
    void setTotalDownloadedSize(uint64_t size) override { request.setTotalDownloadedSize(size); }
    void addTotalDownloaded(uint64_t delta) override { request.setTotalDownloadedSize(request.getTotalDownloadedSize() + delta); }
    uint64_t getExtractedSize() override { return request.getExtractedSize(); }
    void setExtractedSize(uint64_t size) override { request.setExtractedSize(size); }
    void addExtracted(uint64_t delta) override { request.setExtractedSize(request.getExtractedSize() + delta); }
    bool isCheckpointDue(int, bool) override { return false; }
    bool saveCheckpoint(const wchar_t*, int, Stream*, bool, bool) override { return false; }
    bool loadCheckpoint(const wchar_t*, int*, Stream*) override { return false; }

private:
    uint64_t uncompressedSize() override { return request.getUncompressedSize(); }
    uint64_t compressedSize() override { return request.getCompressedSize(); }
    uint64_t downloadedBytes() override { return getTotalDownloaded(); }
    uint64_t extractedBytes() override { return request.getExtractedSize(); }

    StatsImp m_stats;
};
