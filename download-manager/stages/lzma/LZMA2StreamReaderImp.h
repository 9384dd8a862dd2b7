#pragma once

#include "StreamReader.h"

class LZMA2StreamWriterImp;

// The decoded side of the LZMA2 stage: each read decodes the input last given
// to its writer. Its status is the writer's; checkpoints go through the writer.
class LZMA2StreamReaderImp : public StreamReader {
public:
    explicit LZMA2StreamReaderImp(LZMA2StreamWriterImp& writer) : m_writer(writer) {}

    void close() override {}
    bool loadCheckpoint(const void*, unsigned) override { return false; }
    int64_t saveCheckpoint(void*, unsigned*) override { return -1; }
    uint32_t getStatus() override;
    bool open() override { return false; }
    int32_t readPayload(void*, uint32_t, bool) override { return 0; }
    // Decoded bytes (0 when all input given so far is used up), -1 on a
    // decoder error.
    int32_t read(void* buffer, uint32_t size) override;
    int seek(int64_t, int) override { return -1; }
    int64_t getSize() override { return -1; }
    int64_t getPosition() override { return -1; }

private:
    LZMA2StreamWriterImp& m_writer;
};
