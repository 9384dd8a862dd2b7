/*
 * Joins the stages' interface to the download, so that stage code needs only PipelineHost and not
 * DownloadImp's definition. It keeps nothing but a reference, so it must not be used once that
 * download is gone.
 */
#pragma once

#include "PipelineHost.h"

class DownloadImp;

// What the stage threads see of their download: forwards every request of
// the stages to the DownloadImp that owns the pipeline.
class DownloadHost : public PipelineHost {
public:
    // DownloadImp builds its host from *this while still under construction, so this may only bind
    // the reference and not call through it.
    explicit DownloadHost(DownloadImp& download) : m_download(download) {}

    bool wait() override;
    uint32_t getState() override;
    void setStatus(uint32_t status) override;
    bool reportError(int validation) override;
    void setUseSwarmlet(bool use) override;
    std::string initUrl() override;
    StreamWriter* replaceWriter() override;
    void postToWorker(uint32_t message) override;
    void setBlockDownloadedSize(uint64_t bytes) override;
    void addTotalDownloaded(uint64_t bytes) override;
    void addExtracted(int64_t bytes) override;
    // isReader lets the call open a checkpoint when one is due, and isLast hands the finished set
    // to the committer. The result is also true when no checkpoint was due.
    bool saveCheckpoint(const std::string& stage, int id, Stream* stream, bool isReader, bool isLast) override;
    bool loadCheckpoint(const std::string& stage, int* id, Stream* stream) override;
    int stagesReady() override;
    void publish(int kind, uint32_t messageId) override;
    void publishText(int kind, const std::string& text) override;
    uint64_t getContentLength() override;
    uint64_t getBlockDownloadedSize() override;
    std::string nextBlock() override;
    bool isTarLzma2() override;
    bool isSfxExe() override;
    bool getUseSwarmlet() override;
    bool getPeerFallback() override;
    bool isPeerClientUrl(const std::string& url) override;
    bool isLastBlockDone() override;
    int getChkptId() override;
    int validateUrl() override;
    // HTTP streams whose 407s are answered by ProxyLoginSource.
    HTTPStream* createHttpStream(const std::string& url, uint64_t payloadEnd, uint64_t position) override;

private:
    DownloadImp& m_download;
};
