#pragma once

#include "DestTree.h"
#include "StreamWriter.h"
#include "TARStreamUnpackImp.h"

#include <cstdint>
#include <vector>
#include <map>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

// The "xTar" stage: unpacks a TAR stream (v7, ustar, GNU long names and long
// link names) record by record as it arrives, into the unpack object's
// destination folder: folders, files with their modification time and
// permission bits, hard links and symbolic links. Links whose target does not
// exist yet are made at close.
//
// Every header's checksum is verified. Every entry name, link name and
// resolved symbolic-link target must stay inside the destination folder, and
// no entry is written through a symbolic link that leads out of it; such an
// entry fails the stage with TarBadName and nothing is written for it.
//
// Checkpoint record (little-endian; texts are a 4-byte UTF-16 byte length and
// the UTF-16LE units): version 1, status, partial record fill and its 512
// bytes, the current header (512), long-name pending (1), its text, bytes
// remaining (4), the same three for the long link name, the byte position in
// the current file (8), the unpack record (4-byte size and the record),
// records written (8), file open (1), modification time (8), the hard-link
// and symbolic-link lists (each a 4-byte size and, in key order, link path,
// target path, 8-byte time; paths are the archive's names), the data
// records still to skip of an entry of another type (8), and the run of
// end-of-archive records seen (4).
struct evp_md_ctx_st;

class TARStreamWriterImp : public StreamWriter {
public:
    static constexpr uint32_t kVersion = 1;
    // Longest long name accepted from a "././@LongLink" entry.
    static constexpr uint64_t kMaxLongName = 65536;

    TARStreamWriterImp();
    ~TARStreamWriterImp() override;

    // Ends the current entry, then makes the recorded hard links and symbolic
    // links.
    void close() override;
    bool loadCheckpoint(const void* blob, unsigned size) override;
    int64_t saveCheckpoint(void* buffer, unsigned* size) override;
    CheckpointFiles takeCheckpointFiles() override;
    uint32_t getStatus() override { return m_status; }
    StreamReader* getReader() override { return nullptr; }
    StreamUnpack* getUnpack() override { return &m_unpack; }
    // Takes count bytes of the archive. Returns the file bytes written and the
    // bytes made available through links during this call; -1 on failure.
    int64_t write(const void* data, uint32_t count) override;

    // Forgets what a loaded checkpoint holds without acting on it: the open
    // file is closed as it stands and the recorded links are dropped, so
    // that close (and the destructor) make nothing. For a stage that only
    // checks whether a record can be read.
    void discard();

    // Called when the data ended: true when the archive ended with its
    // end-of-archive records outside any entry. Otherwise the status becomes
    // TarTruncated and the cut entry's file is removed, never left looking
    // complete.
    bool finish();

    // The bytes made available through links since the last write (the
    // links made by close); resets the count.
    int64_t takeLinkBytes() {
        const int64_t b = m_linkBytes;
        m_linkBytes = 0;
        return b;
    }

    TARStreamWriterImp(const TARStreamWriterImp&) = delete;
    TARStreamWriterImp& operator=(const TARStreamWriterImp&) = delete;

private:
    using LinkMap = std::map<std::string, std::pair<std::string, int64_t>>;

    bool processRun(const uint8_t* p, uint64_t len);
    bool processHeader(const uint8_t* record);
    bool collectLong(const uint8_t* record);
    bool startFile(const std::string& name);
    bool makeHardLink(const std::string& name, const std::string& linkName);
    int linkNow(const std::string& name, const std::string& target);
    bool makeSymLink(const std::string& name, const std::string& text);
    int symLinkNow(const std::string& name, const std::string& text);
    bool makeFolder(const std::string& name);
    bool tree();
    bool entryFolder(const std::string& name, DestTree::Parts* folder, std::string* leaf);
    bool openCurrent(const DestTree::Parts& folder, const std::string& leaf, uint64_t keepBytes);
    void endEntry();
    void makeRecordedLinks();
    std::string storedName(const std::string& text) const;
    bool fail(uint32_t status);

    uint32_t m_status = 0;
    uint32_t m_partialFill = 0;
    uint8_t m_partial[512] = {};
    uint8_t m_header[512] = {};
    bool m_longNamePending = false;
    std::string m_longName;
    uint32_t m_longNameLeft = 0;
    bool m_longLinkPending = false;
    std::string m_longLink;
    uint32_t m_longLinkLeft = 0;
    TARStreamUnpackImp m_unpack;
    uint64_t m_recordsWritten = 0;
    int m_fd = -1;
    // Files ended since the last record, kept open (at most kMaxEndedFiles).
    static constexpr size_t kMaxEndedFiles = 64;
    std::vector<int> m_endedFiles;
    bool m_endedOverflow = false;
    void keepEnded(int fd);
    // The SHA-256 of the current file's bytes as they are written, for
    // UnpackedDigests (only of a file written from its first byte).
    evp_md_ctx_st* m_hash = nullptr;
    bool m_hashing = false;
    bool startHash();
    CheckpointFiles m_checkpointFiles;  // what the last record counts on, for the caller to force to disk
    int64_t m_mtime = 0;
    uint32_t m_mode = 0;
    bool m_modeSet = false;  // the current file was made with its permission bits
    std::string m_outputPath;  // the current file's entry name
    uint64_t m_entrySize = 0;
    uint64_t m_skipRecords = 0;
    uint32_t m_endRecords = 0;  // all-zero records in a row
    LinkMap m_hardLinks;
    LinkMap m_symLinks;
    int64_t m_linkBytes = 0;
    int64_t m_fileBytes = 0;
    DestTree m_tree;
    bool m_closing = false;
    // The creation mask read when the stage was made.
    mode_t creationMask() const { return m_creationMask; }
    mode_t m_creationMask;
};
