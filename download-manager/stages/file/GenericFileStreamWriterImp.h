#pragma once

#include "StreamWriter.h"

#include <cstdint>
#include <string>

// The "File" stage: writes the body of one block into one file.
//
// The file is opened at the first write, not at construction, so that a
// checkpoint loaded in between decides how: a recorded size of 0 truncates,
// any other keeps that many bytes and appends after them. A read-only file in
// the way is made writable first.
//
// Checkpoint record (16 bytes, little-endian): 4 bytes record size (16),
// 4 bytes reserved (0), 8 bytes recorded size.
class GenericFileStreamWriterImp : public StreamWriter {
public:
    explicit GenericFileStreamWriterImp(const std::string& path);
    ~GenericFileStreamWriterImp() override;

    void close() override;
    bool loadCheckpoint(const void* blob, unsigned size) override;
    int64_t saveCheckpoint(void* buffer, unsigned* size) override;
    CheckpointFiles takeCheckpointFiles() override;
    uint32_t getStatus() override { return m_status; }
    StreamReader* getReader() override { return nullptr; }
    StreamUnpack* getUnpack() override { return nullptr; }
    // Bytes written (count), or -1 with status TarOpenFile or TarWrite.
    int64_t write(const void* data, uint32_t count) override;

    const std::string& path() const { return m_path; }
    uint64_t recordedSize() const { return m_recorded; }

    GenericFileStreamWriterImp(const GenericFileStreamWriterImp&) = delete;
    GenericFileStreamWriterImp& operator=(const GenericFileStreamWriterImp&) = delete;

private:
    bool openFile();

    uint32_t m_status = 0;
    std::string m_path;
    uint64_t m_recorded = 0;
    int m_fd = -1;
    CheckpointFiles m_checkpointFiles;  // what the last record counts on, for the caller to force to disk
};
