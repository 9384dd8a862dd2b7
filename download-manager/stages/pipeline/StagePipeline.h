#pragma once

#include "StageConfig.h"
#include "StageTarget.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class PipelineHost;
class Stream;

// The stages of one download and their threads, as the worker drives them:
// add the stages in order, allocate their buffers, start one thread each,
// post commands, and join them for their exit codes. Destroying it joins any
// thread still running (after posting stop) and releases streams, channels
// and buffers.
class StagePipeline {
public:
    explicit StagePipeline(PipelineHost& host);
    ~StagePipeline();

    // Adds a stage after the last one; takes the stream. Null when the stage
    // cannot be initialised.
    StageTarget* addStage(Stream* stream, const StageConfig& config, StageTarget::ThreadProc proc);
    bool allocateBuffers();
    // Starts one thread per stage, first stage first.
    bool start();
    void postToAll(uint32_t message);
    // Waits for every thread; their exit codes in stage order.
    std::vector<uint32_t> join();
    // 2 if a stage failed to restore, else 0 if one has not yet, else 1.
    int stagesReady() const;
    size_t size() const { return m_targets.size(); }
    StageTarget* stage(size_t i) { return m_targets[i].get(); }

    // The standard shapes: "Http" -> "Lzma" -> "xTar" for packed downloads,
    // "Http" -> "File" otherwise.
    static StageConfig config(const char* name, uint32_t channels, uint32_t channelSize = StageConfig::kChannelSize);

    StagePipeline(const StagePipeline&) = delete;
    StagePipeline& operator=(const StagePipeline&) = delete;

private:
    PipelineHost& m_host;
    std::vector<std::unique_ptr<StageTarget>> m_targets;
    std::vector<StageTarget::ThreadProc> m_procs;
    std::vector<std::thread> m_threads;
    std::vector<uint32_t> m_exitCodes;
};
