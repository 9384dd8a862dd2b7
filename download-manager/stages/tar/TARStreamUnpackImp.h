#pragma once

#include "StreamUnpack.h"

#include <string>

// Destination of the TAR stage: the folder everything unpacks into and an
// optional copy list (lines "name<TAB>relative target") naming further places
// inside that folder where an unpacked file is copied.
//
// Checkpoint record: 4 bytes version 1, 4 bytes status, the destination folder
// and the copy-list path (each a 4-byte UTF-16 byte length and the units).
// Loading refuses a record whose folder or list differs from one already set.
class TARStreamUnpackImp : public StreamUnpack {
public:
    static constexpr uint32_t kVersion = 1;

    void close() override {}
    bool loadCheckpoint(const void* blob, unsigned size) override;
    int64_t saveCheckpoint(void* buffer, unsigned* size) override;
    uint32_t getStatus() override { return m_status; }
    int setDestDir(const std::string& path) override;
    int setCopyList(const std::string& path) override;
    int copyListed(const std::string& name) override;

    const std::string& destDir() const { return m_destDir; }

private:
    uint32_t m_status = 0;
    std::string m_destDir;
    std::string m_copyList;
};
