#pragma once

#include "PipelineHost.h"
#include "StagePipeline.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Stands in for the download worker in tests and benchmarks: a request of one
// or more block URLs, the byte counters, events kept in a list, and the
// checkpoint cycle held in memory (opened by the reader every saveInterval
// bytes, committed by the last stage).
class TestPipelineHost : public PipelineHost {
public:
    struct Block {
        std::string url;
        uint64_t size;
    };

    TestPipelineHost(std::vector<Block> blocks, bool packed, std::string destDir);

    // Builds the pipeline for the current block and position: "Http" ->
    // "Lzma" -> "xTar" when packed, "Http" -> "File" otherwise.
    StagePipeline& build();
    // Runs the pipeline built by build() to its end; the exit codes.
    std::vector<uint32_t> run();
    // Stops the running pipeline (keeping progress), as the worker does.
    void stop();
    // Makes the next build() resume from the last committed checkpoint.
    bool prepareResume();

    void setSaveInterval(uint64_t bytes) { m_saveInterval = bytes; }
    void setChannelSize(uint32_t bytes) { m_channelSize = bytes; }
    void setSfx(bool sfx) { m_sfx = sfx; }
    int committedId() const;
    uint64_t extracted() const { return m_extracted; }
    uint64_t totalDownloaded() const { return m_total; }
    uint32_t status() const { return m_status; }
    std::vector<std::pair<int, uint32_t>> events() const;
    std::vector<std::string> texts() const;
    StagePipeline* pipeline() { return m_pipeline.get(); }

    // PipelineHost
    bool wait() override;
    uint32_t getState() override { return m_state; }
    void setStatus(uint32_t status) override { m_status = status; }
    bool reportError(int validation) override { return validation >= 17 && validation <= 19; }
    void setUseSwarmlet(bool) override {}
    std::string initUrl() override;
    StreamWriter* replaceWriter() override;
    void postToWorker(uint32_t message) override;
    void setBlockDownloadedSize(uint64_t bytes) override { m_blockDone = bytes; }
    void addTotalDownloaded(uint64_t bytes) override { m_total += bytes; }
    void addExtracted(int64_t bytes) override { m_extracted += static_cast<uint64_t>(bytes); }
    bool saveCheckpoint(const std::string& stage, int id, Stream* stream, bool isReader, bool isLast) override;
    bool loadCheckpoint(const std::string& stage, int* id, Stream* stream) override;
    int stagesReady() override;
    void publish(int kind, uint32_t messageId) override;
    void publishText(int kind, const std::string& text) override;
    uint64_t getContentLength() override;
    uint64_t getBlockDownloadedSize() override { return m_blockDone; }
    std::string nextBlock() override;
    bool isTarLzma2() override { return m_packed && !m_sfx; }
    bool isSfxExe() override { return m_sfx; }
    bool getUseSwarmlet() override { return false; }
    bool getPeerFallback() override { return false; }
    bool isLastBlockDone() override { return m_lastDone; }
    int getChkptId() override { return m_chkptId; }
    int validateUrl() override;

private:
    struct Snapshot {
        size_t block = 0;
        uint64_t total = 0, blockDone = 0, extracted = 0;
        std::map<std::string, std::vector<uint8_t>> records;
    };

    std::vector<Block> m_blocks;
    bool m_packed;
    bool m_sfx = false;
    std::string m_dest;
    std::unique_ptr<StagePipeline> m_pipeline;
    uint32_t m_channelSize = StageConfig::kChannelSize;

    std::atomic<uint32_t> m_state;
    std::atomic<uint32_t> m_status{0};
    std::atomic<size_t> m_block{0};
    std::atomic<bool> m_lastDone{false};
    std::atomic<uint64_t> m_blockDone{0}, m_total{0}, m_extracted{0};
    int m_chkptId = 0;

    mutable std::mutex m_mutex;
    uint64_t m_saveInterval = UINT64_MAX;
    uint64_t m_lastCheckpointBytes = 0;
    int m_pending = 0;
    Snapshot m_open;
    Snapshot m_committed;
    int m_committedId = 0;
    std::vector<std::pair<int, uint32_t>> m_events;
    std::vector<std::string> m_texts;
    std::vector<uint32_t> m_posted;
};
