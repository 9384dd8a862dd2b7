#pragma once

#include "StageConfig.h"
#include "StreamThreadData.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Stream;

// One stage of a pipeline as the worker registers it: its thread data, the
// previous stage, and whether its checkpoint was restored.
class StageTarget {
public:
    enum Readiness { NotKnown = 0, Restored = 1, RestoreFailed = 2 };
    using ThreadProc = uint32_t (*)(void* target);

    // previous is the stage before this one (null for the first); it must
    // outlive this target's threads.
    explicit StageTarget(StageTarget* previous);
    virtual ~StageTarget();

    // Stores the stream (owned from now on) and the name, and makes the
    // channels: channel 0 of a stage with a previous one is that stage's last
    // channel, every other one a new channel of the configured size.
    virtual bool init(Stream* stream, const StageConfig* config);
    // Data blocks for the channels this stage made. False on lack of memory.
    virtual bool allocateBuffers();
    // Restores the stage's checkpoint; the base has none to restore.
    virtual bool restore(Stream* stream);
    virtual StreamThreadData* getThreadData() { return &m_data; }

    int readiness() const { return m_readiness.load(); }
    // Posts a command to the stage's thread (woken at once if it waits).
    void postMessage(uint32_t message);

    StageTarget(const StageTarget&) = delete;
    StageTarget& operator=(const StageTarget&) = delete;

protected:
    StreamThreadData m_data;
    StageTarget* m_previous;
    std::atomic<int> m_readiness{NotKnown};
    bool m_ownsChannel[2] = {false, false};
};

// The worker's target: restores the stage from the request's checkpoint and
// waits until every stage has restored.
class StageTargetImp : public StageTarget {
public:
    using StageTarget::StageTarget;
    // False when this or another stage failed, or the download stops first.
    bool restore(Stream* stream) override;
};
