#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A buffer's data block, mapped from fresh pages of its own: a page takes
// memory only once the producer writes to it, so a block that is never
// filled, or filled only in part, holds only what was written; release()
// gives the pages back, which a consumer does when it hands the buffer back
// to an idle channel, so a buffer that waits for slow input holds none.
class ByteBlock {
public:
    ByteBlock() = default;
    ~ByteBlock();
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    uint8_t* data() { return m_bytes; }
    const uint8_t* data() const { return m_bytes; }
    size_t size() const { return m_size; }
    // A new block of n bytes (the old one is dropped). Throws std::bad_alloc.
    void allocate(size_t n);
    // Drops the contents: the pages go back to the system and read as zero.
    void release();

private:
    uint8_t* m_bytes = nullptr;
    size_t m_size = 0;
};

// One of the two buffers of a channel. Producer and consumer own it in turn,
// handing it over with its two auto-reset events (ready, free).
struct StreamBuffer {
    uint32_t sequence = 0;    // the reader's buffer the data derives from
    bool endOfData = false;   // closes a block or the whole download
    ByteBlock data;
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
