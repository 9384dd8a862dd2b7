#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// One of the two buffers of a channel. Producer and consumer own it in turn,
// handing it over with its two auto-reset events (ready, free).
struct StreamBuffer {
    uint32_t sequence = 0;    // the reader's buffer the data derives from
    bool endOfData = false;   // closes a block or the whole download
    std::vector<uint8_t> data;
    int32_t count = 0;        // valid bytes
    bool ready = false;       // events, guarded by the pipeline's lock
    bool free = false;
};

// The lock and wake-up shared by all stages of one download: buffer events,
// the end of a neighbour and posted messages are all waited for under it.
struct PipelineSignal {
    std::mutex mutex;
    std::condition_variable wake;
};

// Two buffers from one stage to the next.
struct StreamChannel {
    uint32_t size = 0;
    std::unique_ptr<StreamBuffer> buffers[2];
    // Set by a stage as it exits, so that the other side never waits for it
    // in vain (and never takes a stale buffer for new data).
    bool producerGone = false;
    bool consumerGone = false;

    // Creates both buffers with data blocks of the channel size. False (and
    // no buffers) when memory runs out.
    bool allocate();
};
