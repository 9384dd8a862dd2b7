#pragma once

#include <cstdint>
#include <string>

class HTTPStream;
class Stream;
class StreamWriter;

// What the stage threads need of the download that owns them and of its
// request. The download worker implements it; all operations may be called
// from any stage thread at once and must be thread-safe.
class PipelineHost {
public:
    virtual ~PipelineHost() = default;

    // Blocks while the download is pending or paused; true when it is
    // completed, exiting, aborting or aborted.
    virtual bool wait() = 0;
    virtual uint32_t getState() = 0;
    virtual void setStatus(uint32_t status) = 0;
    // Whether retrying goes on after a validation result (Part of the worker).
    virtual bool reportError(int validation) = 0;
    virtual void setUseSwarmlet(bool use) = 0;
    // The URL the HTTP stage fetches now (opens the peer client's session
    // when the request uses it).
    virtual std::string initUrl() = 0;
    // A new file writer for the next block of a plain download; the caller
    // owns it.
    virtual StreamWriter* replaceWriter() = 0;
    // Posts a command (StageStatus::Message) to the download's worker.
    virtual void postToWorker(uint32_t message) = 0;
    virtual void setBlockDownloadedSize(uint64_t bytes) = 0;
    virtual void addTotalDownloaded(uint64_t bytes) = 0;
    virtual void addExtracted(int64_t bytes) = 0;
    // The checkpoint cycle: the reader opens one (isReader), each stage adds
    // its record, the last stage commits it (isLast). True when nothing was
    // due or the record was written.
    virtual bool saveCheckpoint(const std::string& stage, int id, Stream* stream, bool isReader, bool isLast) = 0;
    virtual bool loadCheckpoint(const std::string& stage, int* id, Stream* stream) = 0;
    // 0 while some stage has not restored yet, 1 when all have, 2 when one failed.
    virtual int stagesReady() = 0;
    // Events: kind (2 message, 3 information, 6 error) and a message id, or a text.
    virtual void publish(int kind, uint32_t messageId) = 0;
    virtual void publishText(int kind, const std::string& text) = 0;

    // The request.
    virtual uint64_t getContentLength() = 0;
    virtual uint64_t getBlockDownloadedSize() = 0;
    // Moves to the next block; its URL, or empty when the last one is done.
    virtual std::string nextBlock() = 0;
    virtual bool isTarLzma2() = 0;
    virtual bool isSfxExe() = 0;
    virtual bool getUseSwarmlet() = 0;
    virtual bool getPeerFallback() = 0;
    // True for an address of the peer-assisted client. A stream reading one
    // after the download stopped using the client moves to the direct URL.
    virtual bool isPeerClientUrl(const std::string&) { return false; }
    virtual bool isLastBlockDone() = 0;
    virtual int getChkptId() = 0;
    // Re-checks the current URL with a HEAD request: 0 or a validation result.
    virtual int validateUrl() = 0;

    // A new HTTP stage stream (a later block, a fall-back); the caller owns it.
    virtual HTTPStream* createHttpStream(const std::string& url, uint64_t payloadEnd, uint64_t position);
};
