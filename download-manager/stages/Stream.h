#pragma once

#include <cstdint>
#include <vector>

// One stage of a download pipeline. A stage reports its last error through
// getStatus (0 = none) and can write its state into a checkpoint record and
// take it back, so an interrupted download resumes where the record was made.
class Stream {
public:
    virtual ~Stream() = default;

    virtual void close() = 0;
    // Takes the state from a record made by saveCheckpoint of the same kind
    // of stage. False when the record is refused (its first field, its size
    // or its contents do not fit); the stream's status then says why.
    virtual bool loadCheckpoint(const void* blob, unsigned size) = 0;
    // Returns the size of the record. Writes it into buffer only when buffer
    // is not null and *size is at least that size; *size receives it. A
    // stream that has nothing to save returns 0 (or -1 when it never can).
    virtual int64_t saveCheckpoint(void* buffer, unsigned* size) = 0;
    // What the last record written by saveCheckpoint counts on being on
    // disk: descriptors of the files whose bytes it counts on, and whether
    // more files ended since the record before than the stream keeps open,
    // so that the whole file system of files[0] must be forced to disk. The
    // caller owns the descriptors, forces them to disk before the record
    // counts and closes them. Each record hands over its own; what is not
    // taken is closed by the next record or by the stream's destruction.
    struct CheckpointFiles {
        std::vector<int> files;
        bool wholeFileSystem = false;
    };
    virtual CheckpointFiles takeCheckpointFiles() { return {}; }
    virtual uint32_t getStatus() = 0;
};
