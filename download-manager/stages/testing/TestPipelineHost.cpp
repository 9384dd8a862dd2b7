/*
 * Plays the worker's part for a StagePipeline in memory: build() creates the stages, run() starts
 * them and waits for their exit codes, and the stages call back for URLs, counters and
 * checkpoints. build() must come before run(); to resume after a run has ended, call
 * prepareResume(), then build() and run() again. A mutex covers the checkpoint snapshots and the
 * event lists, while the progress counters are atomics.
 */
#include "TestPipelineHost.h"

#include "GenericFileStreamWriterImp.h"
#include "HTTPStreamImp.h"
#include "LZMA2StreamWriterImp.h"
#include "StageStatus.h"
#include "StreamThreads.h"
#include "TARStreamWriterImp.h"

TestPipelineHost::TestPipelineHost(std::vector<Block> blocks, bool packed, std::string destDir)
    : m_blocks(std::move(blocks)), m_packed(packed), m_dest(std::move(destDir)), m_state(StageStatus::Play) {}

StagePipeline& TestPipelineHost::build() {
    // Destroys the old pipeline first; the assignment alone would create the new one while the old
    // one still existed.
    m_pipeline.reset();
    m_pipeline = std::make_unique<StagePipeline>(*this);
    m_pipeline->addStage(new HTTPStreamImp(initUrl(), 0, 0), StagePipeline::config("Http", 1, m_channelSize), &readerStreamThread);
    if (m_packed) {
        m_pipeline->addStage(new LZMA2StreamWriterImp, StagePipeline::config("Lzma", 2, m_channelSize), &readerWriterStreamThread);
        auto* tar = new TARStreamWriterImp;
        tar->getUnpack()->setDestDir(m_dest);
        m_pipeline->addStage(tar, StagePipeline::config("xTar", 1, m_channelSize), &writerStreamThread);
    } else {
        m_pipeline->addStage(replaceWriter(), StagePipeline::config("File", 1, m_channelSize), &writerStreamThread);
    }
    return *m_pipeline;
}

std::vector<uint32_t> TestPipelineHost::run() {
    // An empty result means that the pipeline did not start, not that it ended without errors.
    if (!m_pipeline->allocateBuffers() || !m_pipeline->start()) return {};
    return m_pipeline->join();
}

void TestPipelineHost::stop() {
    // The state changes before the message goes out, so a stage woken by the message already finds
    // wait() true.
    m_state = StageStatus::Exiting;
    if (m_pipeline) m_pipeline->postToAll(StageStatus::MsgStop);
}

bool TestPipelineHost::prepareResume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_committedId == 0) return false;
    // The counters go back to the committed snapshot, because progress made after it will be
    // repeated. With nothing committed, the early return leaves all state as it was.
    m_chkptId = m_committedId;
    m_block = m_committed.block;
    m_total = m_committed.total;
    m_blockDone = m_committed.blockDone;
    m_extracted = m_committed.extracted;
    m_lastDone = false;
    m_pending = 0;
    m_lastCheckpointBytes = m_committed.total + m_committed.blockDone;
    m_state = StageStatus::Play;
    m_status = 0;
    return true;
}

int TestPipelineHost::committedId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_committedId;
}

std::vector<std::pair<int, uint32_t>> TestPipelineHost::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::string> TestPipelineHost::texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

bool TestPipelineHost::wait() {
    const uint32_t s = m_state;
    return s == StageStatus::Exiting || s == StageStatus::Aborting || s == StageStatus::Aborted;
}

std::string TestPipelineHost::initUrl() {
    const size_t b = m_block;
    return b < m_blocks.size() ? m_blocks[b].url : std::string();
}

StreamWriter* TestPipelineHost::replaceWriter() {
    const std::string url = initUrl();
    const size_t slash = url.rfind('/');
    return new GenericFileStreamWriterImp(m_dest + "/" + url.substr(slash + 1));
}

void TestPipelineHost::postToWorker(uint32_t message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back(message);
}

bool TestPipelineHost::saveCheckpoint(const std::string& stage, int id, Stream* stream, bool isReader, bool isLast) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isReader && m_pending == 0) {
        const uint64_t total = m_total + m_blockDone;
        // The comparison is strict: with an interval of 100 and the last checkpoint at 0, 100
        // bytes open nothing and 101 do. Only the reader opens one, and not while another is
        // pending.
        if (total > m_lastCheckpointBytes + m_saveInterval) {
            m_lastCheckpointBytes = total;
            m_pending = id;
            // The request's place as it is when the reader opens the
            // checkpoint, not when the last stage commits it.
            m_open = Snapshot{m_block, m_total, m_blockDone, 0, {}};
        }
    }
    // A stage passing an id that is not the open checkpoint has nothing to save, which counts as
    // success.
    if (id != m_pending || m_pending == 0) return true;
    unsigned size = 0;
    // The first call, with no buffer, asks for the record's size; the second fills the buffer.
    stream->saveCheckpoint(nullptr, &size);
    if (size == 0) return false;
    std::vector<uint8_t> record(size);
    stream->saveCheckpoint(record.data(), &size);
    m_open.records[stage] = record;
    if (isLast) {
        // The extracted count is taken at commit, unlike the other counters. The committed
        // snapshot is replaced only here, so an unfinished checkpoint leaves the previous one
        // usable.
        m_open.extracted = m_extracted;
        m_committed = m_open;
        m_committedId = id;
        m_pending = 0;
    }
    return true;
}

bool TestPipelineHost::loadCheckpoint(const std::string& stage, int* id, Stream* stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_committed.records.find(stage);
    // m_chkptId stays 0 until prepareResume(), so a first run ignores records even after a commit.
    if (m_chkptId == 0 || it == m_committed.records.end()) return false;
    *id = m_chkptId;
    return stream->loadCheckpoint(it->second.data(), static_cast<unsigned>(it->second.size()));
}

int TestPipelineHost::stagesReady() { return m_pipeline ? m_pipeline->stagesReady() : 0; }

void TestPipelineHost::publish(int kind, uint32_t messageId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.emplace_back(kind, messageId);
}

void TestPipelineHost::publishText(int kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(text);
}

uint64_t TestPipelineHost::getContentLength() {
    const size_t b = m_block;
    return b < m_blocks.size() ? m_blocks[b].size : 0;
}

std::string TestPipelineHost::nextBlock() {
    // Past the last block the index equals the block count, and from then on initUrl() returns an
    // empty string and getContentLength() 0.
    const size_t b = ++m_block;
    if (b >= m_blocks.size()) {
        m_lastDone = true;
        return std::string();
    }
    return m_blocks[b].url;
}

int TestPipelineHost::validateUrl() {
    HTTPStreamImp head(initUrl(), 0, 0);
    // 17 and 19 fall in the range reportError() accepts; 2, for an answer other than 200, does
    // not.
    if (!head.openHead(true)) return head.getStatus() == HTTPStreamImp::kErrCannotConnect ? 17 : 19;
    return head.getStatusCode() == 200 ? 0 : 2;
}
