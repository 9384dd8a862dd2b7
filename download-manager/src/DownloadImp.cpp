#include "DownloadImp.h"

#include "DownloadMgr.h"
#include "DownloadRequest.h"
#include "DownloadRequestLog.h"
#include "EventPublisher.h"
#include "FetchorSettings.h"
#include "GenericFileStreamWriterImp.h"
#include "LaunchSettings.h"
#include "HTTPStreamImp.h"
#include "LongPathFiles.h"
#include "LZMA2StreamWriterImp.h"
#include "CheckpointCommitter.h"
#include "ResultMover.h"
#include "StagePipeline.h"
#include "StageStatus.h"
#include "StreamThreads.h"
#include "TARStreamWriterImp.h"
#include "WideText.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kQuit = 0x0012;

bool isResting(DownloadState s) {
    return s == DownloadState::pending || s == DownloadState::paused || s == DownloadState::aborted;
}

bool endsWaiting(DownloadState s) {
    return s == DownloadState::play || s == DownloadState::completed || s == DownloadState::init ||
           s == DownloadState::completing || s == DownloadState::exiting || s == DownloadState::aborting ||
           s == DownloadState::aborted;
}

QString qt(const wchar_t* text) { return WideText::toQt(WideText::of(text)); }

}  // namespace

DownloadImp::DownloadImp(DownloadRequest* request, DownloadMgr* manager)
    : m_request(request), m_manager(manager), m_host(*this), m_stats(*this), m_state(request->getState()),
      m_status(request->getStatus()) {
    m_currentCheckpointId = request->getChkptId();
}

DownloadImp::~DownloadImp() {
    joinWorker();
    m_committer.finish(true);
    if (!m_cleaned && m_request) cleanup();
    delete m_request;
    m_stats.reset();
}

bool DownloadImp::hasPipeline() { return m_pipeline && m_pipeline->size() != 0; }

std::string DownloadImp::writerPath() {
    const std::wstring path = WideText::of(m_request->getUrlPath());
    const size_t slash = path.find_last_of(L"/\\");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return WideText::toUtf8(WideText::of(m_request->getDestDir()) + L"/" + name);
}

bool DownloadImp::initPipeline() {
    const QString dest = qt(m_request->getDestDir());
    if (dest.isEmpty() || (!QDir().mkdir(dest) && !QFileInfo(dest).isDir())) {
        m_status = FetchorStatus::pipelineFailed;
        m_state = DownloadState::aborted;
        return false;
    }
    const wchar_t* url = initUrl();
    if (!url) {
        m_status = FetchorStatus::pipelineFailed;
        return false;
    }
    auto pipeline = std::make_unique<StagePipeline>(m_host);
    bool ok = pipeline->addStage(m_host.createHttpStream(WideText::toUtf8(url), 0, 0), StagePipeline::config("Http", 1), &readerStreamThread);
    if (!m_request->isTarLzma2() && !m_request->isSfxExe()) {
        ok = ok && pipeline->addStage(new GenericFileStreamWriterImp(writerPath()), StagePipeline::config("File", 1), &writerStreamThread);
    } else {
        ok = ok && pipeline->addStage(new LZMA2StreamWriterImp, StagePipeline::config("Lzma", 2), &readerWriterStreamThread);
        auto* tar = new TARStreamWriterImp;
        tar->getUnpack()->setDestDir(WideText::toUtf8(WideText::of(m_request->getDestDir())));
        ok = ok && pipeline->addStage(tar, StagePipeline::config("xTar", 1), &writerStreamThread);
    }
    if (!ok) return false;
    m_pipeline = std::move(pipeline);
    return true;
}

Target* DownloadImp::addStage(Stream*, const StageConfig&) { return nullptr; }

const wchar_t* DownloadImp::initUrl() {
    uint32_t status = 0;
    m_peer.close();
    // A start that keeps failing is tried a bounded number of times; then
    // the download goes on over the direct URL.
    for (int tries = 1; m_request->getUseSwarmlet(); ++tries) {
        const wchar_t* direct = m_request->getCurrentUrl(false);
        const PeerSession::Opened opened =
            m_peer.open(WideText::toUtf8(WideText::of(direct)), WideText::toUtf8(WideText::of(m_request->getQuery())), &status);
        if (opened == PeerSession::Opened::started) {
            if (const wchar_t* peer = m_request->getCurrentUrl(true)) {
                m_status = status;
                m_url = peer;
                return m_url.c_str();
            }
        } else if (opened == PeerSession::Opened::retry && tries < PeerSession::kMaxTries) {
            continue;
        }
        m_peer.close();
        setUseSwarmlet(false);
    }
    m_status = status;
    const wchar_t* url = m_request->getCurrentUrl(false);
    m_url = WideText::of(url);
    return url ? m_url.c_str() : nullptr;
}

Stream* DownloadImp::replaceWriter() { return new GenericFileStreamWriterImp(writerPath()); }

pthread_t DownloadImp::start() {
    if (m_running) return 0;
    if (m_thread.joinable()) m_thread.join();
    rewindToCommitted();
    {
        std::lock_guard<std::recursive_mutex> lock(m_countLock);
        m_currentCheckpointId = m_request->getChkptId();
        m_pendingCheckpointId = 0;
        m_lastCheckpointBytes = m_request->getTotalDownloadedSize() + m_request->getBlockDownloadedSize();
    }
    const QString chk = qt(m_request->getChkptDir());
    if (chk.isEmpty() || !QDir().mkpath(chk)) return 0;
    // Files of a checkpoint that was being written when an earlier run ended.
    for (const QFileInfo& f : QDir(chk).entryInfoList({QStringLiteral("_tmp_*.chk")}, QDir::Files)) QFile::remove(f.filePath());
    if (!m_pipeline && !initPipeline()) return 0;
    m_stats.start();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_stagesEnded = false;
    }
    m_cleaned = false;
    m_committer.begin();
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        m_running = false;
        return 0;
    }
    return m_thread.native_handle();
}

pthread_t DownloadImp::getThreadHandle() { return m_running ? m_thread.native_handle() : 0; }

void DownloadImp::joinWorker() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool DownloadImp::post(uint32_t message) {
    if (!m_running) return false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(message);
    }
    m_queueWake.notify_all();
    return true;
}

void DownloadImp::setPending() {
    m_status = 0;
    if (m_state != DownloadState::pending) setState(DownloadState::pending);
}

bool DownloadImp::revalidate() { return m_running && m_state == DownloadState::play && post(WorkerCommand::revalidate); }

bool DownloadImp::pause() {
    const bool paused = m_running && m_state == DownloadState::play ? post(WorkerCommand::pause) : setState(DownloadState::paused);
    if (paused) m_peer.pauseResume();
    return paused;
}

bool DownloadImp::resume() {
    // A session that cannot start again (the client went away) is left: the
    // download goes on over the direct URL, to which the reader moves.
    if (!m_peer.resume()) {
        m_peer.close();
        setUseSwarmlet(false);
    }
    return post(WorkerCommand::resume);
}

bool DownloadImp::stop(bool discard) {
    if (!m_peer.closeForStop()) return false;
    if (m_running) return post(discard ? WorkerCommand::abort : WorkerCommand::stop);
    joinWorker();
    stopStages(discard);
    cleanup();
    return true;
}

bool DownloadImp::wait() {
    const DownloadState s = m_state;
    if (s == DownloadState::pending || s == DownloadState::paused) {
        std::unique_lock<std::mutex> lock(m_wakeLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return m_state != s; });
        return false;
    }
    return s == DownloadState::completed || s == DownloadState::exiting || s == DownloadState::aborting ||
           s == DownloadState::aborted;
}

int DownloadImp::stagesReady() { return m_pipeline ? m_pipeline->stagesReady() : 0; }

bool DownloadImp::setState(DownloadState state) {
    DownloadState old;
    {
        // The request log gets the state before anyone can see it: a caller
        // that finds the download completed (its own poll, a waiter woken by
        // the state) finds the request log saying so as well.
        std::lock_guard<std::mutex> lock(m_stateLock);
        old = m_state.load();
        if (old == state) return false;
        m_request->setState(state);
        DownloadRequestLog::getInstance()->saveState(m_request, state);
        m_state.store(state);
    }
    if (isResting(old)) {
        if (state == DownloadState::play) m_status = 0;
        if (endsWaiting(state)) {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            m_wake.notify_all();
        }
    }
    publish(DownloadEventKind::stateChange, static_cast<uint32_t>(state));
    return true;
}

void DownloadImp::publish(int kind, uintptr_t value) {
    EventPublisher::getInstance()->publish(DownloadEvent{this, kind, value});
}

void DownloadImp::publishText(int kind, const std::wstring& text) {
    EventPublisher::getInstance()->publish(DownloadEvent::withText(this, kind, text.c_str()));
}

bool DownloadImp::reportError(unsigned long result) {
    auto fail = [this](uint32_t status, int kind, uint32_t message) {
        m_status = status;
        publish(kind, message);
    };
    switch (result) {
    case 2: fail(FetchorStatus::openFailed, DownloadEventKind::error, FetchorMessage::openFailure); return false;
    case 17: fail(FetchorStatus::serverNotResponding, DownloadEventKind::message, FetchorMessage::serverNotResponding); return true;
    case 18: fail(FetchorStatus::serverNotResponding, DownloadEventKind::message, FetchorMessage::networkDisconnected); return true;
    case 19: fail(FetchorStatus::networkError, DownloadEventKind::message, FetchorMessage::networkError); return true;
    case 20: fail(FetchorStatus::proxyAuthentication, DownloadEventKind::error, FetchorMessage::proxyAuthentication); return false;
    default: fail(FetchorStatus::generalError, DownloadEventKind::error, FetchorMessage::generalError); return false;
    }
}

uint32_t DownloadImp::getStageError() {
    if (!m_pipeline) return m_lastStageError;
    for (size_t i = 0; i < m_pipeline->size(); ++i) {
        auto* td = m_pipeline->stage(i)->getThreadData();
        if (td && td->stream && td->stream->getStatus() != 0) return td->stream->getStatus();
    }
    return 0;
}

void DownloadImp::setUseSwarmlet(bool use) {
    m_request->setUseSwarmlet(use);
    DownloadRequestLog::getInstance()->saveUseSwarmlet(m_request);
}

void DownloadImp::setBlockDownloadedSize(uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    m_request->setBlockDownloadedSize(size);
}
uint64_t DownloadImp::getTotalDownloaded() {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    return m_request->getTotalDownloadedSize() + m_request->getBlockDownloadedSize();
}
void DownloadImp::setTotalDownloadedSize(uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    m_request->setTotalDownloadedSize(size);
}
void DownloadImp::addTotalDownloaded(uint64_t delta) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    m_request->setTotalDownloadedSize(m_request->getTotalDownloadedSize() + delta);
}
uint64_t DownloadImp::getExtractedSize() {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    return m_request->getExtractedSize();
}
void DownloadImp::setExtractedSize(uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    m_request->setExtractedSize(size);
}
void DownloadImp::addExtracted(uint64_t delta) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    m_request->setExtractedSize(m_request->getExtractedSize() + delta);
}

std::string DownloadImp::nextBlockUrl() {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    const wchar_t* url = m_request->nextBlock();
    return url ? WideText::toUtf8(url) : std::string();
}

uint64_t DownloadImp::uncompressedSize() { return m_request->getUncompressedSize(); }
uint64_t DownloadImp::compressedSize() { return m_request->getCompressedSize(); }
uint64_t DownloadImp::downloadedBytes() { return getTotalDownloaded(); }
uint64_t DownloadImp::extractedBytes() { return getExtractedSize(); }

std::string DownloadImp::checkpointFile(const std::wstring& dir, int id, const std::string& stage, bool temporary) {
    return CheckpointCommitter::fileName(WideText::toUtf8(dir), id, stage, temporary);
}

bool DownloadImp::isCheckpointDue(int id, bool begin) {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    if (begin && m_pendingCheckpointId == 0) {
        const uint64_t total = m_request->getTotalDownloadedSize() + m_request->getBlockDownloadedSize();
        // Never at the very end of a block (a resumed reader would ask for
        // a range past the end), and never under the identifier of the
        // committed set, whose files a new set of that name would replace
        // one by one.
        const uint64_t length = m_request->getContentLength();
        const bool blockEnd = length != 0 && m_request->getBlockDownloadedSize() >= length;
        if (!blockEnd && id != m_currentCheckpointId && total > m_lastCheckpointBytes + m_request->getSaveInterval()) {
            m_lastCheckpointBytes = total;
            m_pendingCheckpointId = id;
            // The request's place as the first stage opens the checkpoint:
            // the later stages commit it when the reader may be further on.
            m_opened = Opened{m_request->getBlockId(), m_request->getTotalDownloadedSize(), m_request->getBlockDownloadedSize()};
            dropOpenedRecords();
            return true;
        }
    }
    return id != 0 && id == m_pendingCheckpointId;
}

void DownloadImp::dropOpenedRecords() {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    for (int fd : m_openedFiles) ::close(fd);
    m_openedFiles.clear();
    m_openedRecords.clear();
    m_openedWholeFileSystem = false;
}

bool DownloadImp::saveCheckpoint(const wchar_t* stageName, int id, Stream* stream, bool begin, bool last) {
    if (!stageName || !*stageName || !stream) return false;
    if (!isCheckpointDue(id, begin)) return true;
    unsigned size = 0;
    stream->saveCheckpoint(nullptr, &size);
    if (size == 0) return false;
    CheckpointCommitter::Record record{WideText::toUtf8(stageName), std::vector<uint8_t>(size)};
    stream->saveCheckpoint(record.bytes.data(), &size);
    record.bytes.resize(size);
    Stream::CheckpointFiles files = stream->takeCheckpointFiles();
    std::unique_lock<std::recursive_mutex> lock(m_countLock);
    if (id != m_pendingCheckpointId) {
        for (int fd : files.files) ::close(fd);
        return false;
    }
    m_openedRecords.push_back(std::move(record));
    m_openedFiles.insert(m_openedFiles.end(), files.files.begin(), files.files.end());
    m_openedWholeFileSystem = m_openedWholeFileSystem || files.wholeFileSystem;
    if (!last) return true;
    // The set is whole: it goes to the committer, which makes it durable and
    // records it while the stages go on. The counts to record are those of
    // the moment it was opened, and the extracted bytes those of now (the
    // last stage is at the set's place).
    CheckpointCommitter::Set set;
    set.id = id;
    set.folder = WideText::toUtf8(WideText::of(m_request->getChkptDir()));
    set.records = std::move(m_openedRecords);
    set.files = std::move(m_openedFiles);
    set.wholeFileSystem = m_openedWholeFileSystem;
    m_openedRecords.clear();
    m_openedFiles.clear();
    m_openedWholeFileSystem = false;
    const Opened opened = m_opened;
    const uint64_t extracted = m_request->getExtractedSize();
    set.commit = [this, id, opened, extracted] { return commitCheckpoint(id, opened, extracted); };
    m_pendingCheckpointId = 0;
    lock.unlock();
    return m_committer.submit(std::move(set));
}

bool DownloadImp::commitCheckpoint(int id, const Opened& opened, uint64_t extracted) {
    int previous;
    {
        std::lock_guard<std::recursive_mutex> lock(m_countLock);
        // A discard since the set was handed over has the last word.
        if (m_committer.abandoned()) return false;
        // The request log gets the counts of the moment the checkpoint was
        // opened, then the live counts come back.
        const int blockId = m_request->getBlockId();
        const uint64_t total = m_request->getTotalDownloadedSize(), blockDone = m_request->getBlockDownloadedSize();
        const uint64_t extractedNow = m_request->getExtractedSize();
        m_request->setTotalDownloadedSize(opened.total);
        m_request->setBlockDownloadedSize(opened.blockDone);
        m_request->setExtractedSize(extracted);
        if (blockId != opened.blockId) m_request->setBlockId(opened.blockId);
        m_request->setChkptId(id);
        DownloadRequestLog::getInstance()->saveCheckpoint(m_request, m_state, id);
        if (blockId != opened.blockId) m_request->setBlockId(blockId);
        m_request->setTotalDownloadedSize(total);
        m_request->setBlockDownloadedSize(blockDone);
        m_request->setExtractedSize(extractedNow);
        previous = m_currentCheckpointId;
        m_currentCheckpointId = id;
    }
    if (previous != 0 && previous != id) {
        const QDir dir(qt(m_request->getChkptDir()));
        char old[32];
        std::snprintf(old, sizeof old, "%08u_", static_cast<unsigned>(previous));
        for (const QFileInfo& f : dir.entryInfoList({QString::fromLatin1(old) + QStringLiteral("*.chk")}, QDir::Files))
            QFile::remove(f.filePath());
    }
    return true;
}

bool DownloadImp::loadCheckpoint(const wchar_t* stageName, int* id, Stream* stream) {
    if (!stageName || !*stageName || !stream || !id || m_request->getChkptId() == 0) return false;
    const std::string path = checkpointFile(WideText::of(m_request->getChkptDir()), m_request->getChkptId(), WideText::toUtf8(stageName), false);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> record;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) record.insert(record.end(), chunk, chunk + n);
    const bool readAll = !std::ferror(f);
    std::fclose(f);
    if (!readAll || record.empty()) return false;
    *id = m_request->getChkptId();
    return stream->loadCheckpoint(record.data(), static_cast<unsigned>(record.size()));
}

bool DownloadImp::dropDamagedCheckpoint() {
    if (m_running || m_request->getChkptId() == 0) return false;
    const wchar_t* url = m_request->getCurrentUrl(false);
    if (!url) return false;
    const bool packed = m_request->isTarLzma2() || m_request->isSfxExe();
    // Each stage's record is read into a scratch stage of its kind, as the
    // start would read it.
    auto readable = [this](const wchar_t* name, Stream* scratch) {
        std::unique_ptr<Stream> s(scratch);
        int id = 0;
        return loadCheckpoint(name, &id, s.get());
    };
    bool ok = readable(L"Http", m_host.createHttpStream(WideText::toUtf8(url), 0, 0));
    if (ok && !packed) ok = readable(L"File", new GenericFileStreamWriterImp(writerPath()));
    if (ok && packed) ok = readable(L"Lzma", new LZMA2StreamWriterImp);
    if (ok && packed) {
        // The scratch TAR stage must not act on what it read: the links a
        // record lists are made only by the download that resumes.
        TARStreamWriterImp tar;
        tar.getUnpack()->setDestDir(WideText::toUtf8(WideText::of(m_request->getDestDir())));
        int id = 0;
        ok = loadCheckpoint(L"xTar", &id, &tar);
        tar.discard();
    }
    if (ok) return false;
    m_pipeline.reset();  // built for the block the checkpoint named
    publishText(DownloadEventKind::warning, L"The checkpoint is damaged; the download starts again from the start of its data.");
    {
        std::lock_guard<std::recursive_mutex> lock(m_countLock);
        // A packed download is one stream over all blocks: its only start is
        // the first block's. A plain block is a file of its own.
        if (packed) {
            m_request->setBlockId(0);
            m_request->setTotalDownloadedSize(0);
            m_request->setExtractedSize(0);
        }
        m_request->setBlockDownloadedSize(0);
        m_request->setChkptId(0);
        m_currentCheckpointId = 0;
        m_pendingCheckpointId = 0;
        DownloadRequestLog::getInstance()->saveCheckpoint(m_request, m_state, 0);
    }
    const QDir dir(qt(m_request->getChkptDir()));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.chk")}, QDir::Files)) QFile::remove(f.filePath());
    return true;
}

void DownloadImp::stopStages(bool discard) {
    m_stats.reset();
    // The state first: a reader that finds its counts cleared finds the
    // download ending too, and does not take the cleared counts for a block
    // still to fetch (it would ask the server again from the block's end).
    setState(discard ? DownloadState::aborting : DownloadState::exiting);
    if (discard) {
        std::lock_guard<std::recursive_mutex> lock(m_countLock);
        m_committer.abandon();  // no set handed over before may be recorded after this
        m_request->setBlockId(0);
        m_request->setChkptId(0);
        m_request->setBlockDownloadedSize(0);
        m_request->setTotalDownloadedSize(0);
        m_request->setExtractedSize(0);
    }
    if (m_pipeline) m_pipeline->postToAll(discard ? WorkerCommand::abort : WorkerCommand::stop);
}

void DownloadImp::run() {
    m_threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    auto finish = [this] {
        cleanup();
        m_threadId = 0;
        m_running = false;
    };
    setState(DownloadState::play);
    if (!m_pipeline->allocateBuffers()) {
        publish(DownloadEventKind::stateChange, static_cast<uint32_t>(DownloadState::pending));
        m_running = false;
        m_threadId = 0;
        return;
    }
    if (!m_pipeline->start()) {
        m_status = FetchorStatus::pipelineFailed;
        stopStages(false);
        m_pipeline->join();
        finish();
        return;
    }
    std::vector<uint32_t> codes;
    std::thread joiner([this, &codes] {
        std::vector<uint32_t> c = m_pipeline->join();
        std::lock_guard<std::mutex> lock(m_queueLock);
        codes = std::move(c);
        m_stagesEnded = true;
        m_queueWake.notify_all();
    });
    for (;;) {
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_queueWake.wait(lock, [this] { return m_stagesEnded || !m_queue.empty(); });
        if (m_queue.empty() && m_stagesEnded) break;
        const uint32_t message = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        const DownloadState s = m_state;
        switch (message) {
        case kQuit:
            m_stats.reset();
            setState(DownloadState::exiting);
            m_pipeline->postToAll(WorkerCommand::stop);
            break;
        case WorkerCommand::pause:
            if (s != DownloadState::paused) {
                setState(DownloadState::paused);
                m_stats.reset();
            }
            break;
        case WorkerCommand::resume:
            if (s == DownloadState::pending || s == DownloadState::init || s == DownloadState::paused) setState(DownloadState::play);
            break;
        case WorkerCommand::abort:
        case WorkerCommand::stop:
            if (s != DownloadState::exiting && s != DownloadState::aborting && s != DownloadState::aborted)
                stopStages(message == WorkerCommand::abort);
            break;
        case WorkerCommand::revalidate:
            if (s == DownloadState::pending || s == DownloadState::play || s == DownloadState::paused) setState(DownloadState::init);
            break;
        default: break;
        }
    }
    joiner.join();
    // The download's status is the error of the stage that failed first in
    // kind: a stage that only saw its neighbour end (StageInputEnded) reports
    // a consequence, not the cause.
    // The LZMA2 stage ends with its decoder's own result codes (1 corrupt
    // data, 2 no memory, 4 unsupported, 6 input ended), below every state
    // and status code: they are errors too, reported as they are.
    auto failed = [](uint32_t c) { return Download::isErrorCode(c) || (c != 0 && c < 0x01000000u); };
    uint32_t final = 0, consequence = 0;
    for (uint32_t c : codes) {
        if (c == StageStatus::StageInputEnded) consequence = c;
        else if (failed(c) && !failed(final)) final = c;
        else if (c != 0 && !failed(final)) final = c;
    }
    if (!failed(final) && consequence != 0) final = consequence;
    if (failed(final)) m_status = final;
    // No checkpoint is recorded after the download's end: one still being
    // committed is kept by a stop or a failure (it is the place to resume
    // from), and dropped by a completion or a discard, which need none.
    m_committer.finish(final == 0 || final == static_cast<uint32_t>(DownloadState::aborting) ||
                       m_state == DownloadState::aborting || m_state == DownloadState::aborted);
    dropOpenedRecords();
    const DownloadState s = m_state;
    if (final == 0 && s != DownloadState::exiting && s != DownloadState::aborting && s != DownloadState::aborted)
        setState(DownloadState::completing);
    else if (final == static_cast<uint32_t>(DownloadState::aborting) && s != DownloadState::aborting)
        setState(DownloadState::aborting);
    else if (failed(final) && (s == DownloadState::play || s == DownloadState::paused ||
                                               s == DownloadState::init || s == DownloadState::pending))
        setState(DownloadState::exiting);  // failed: progress and checkpoints are kept
    finish();
}

bool DownloadImp::moveResultUp() { return ResultMover::moveUp(WideText::toUtf8(WideText::of(m_request->getDestDir()))); }

void DownloadImp::finishCompleting() {
    readLaunchSettings();
    if (!moveResultUp()) {
        setState(DownloadState::aborted);
    } else {
        const std::wstring date = WideText::fromQt(QLocale().toString(QDate::currentDate(), QStringLiteral("MMM dd yyyy")));
        m_request->setDate(date.c_str());
        setState(DownloadState::completed);
    }
    releasePeerFiles();
}

bool DownloadImp::completeRestored() {
    if (m_state != DownloadState::completing || m_running) return false;
    finishCompleting();
    m_peer.close();
    const DownloadState e = m_state;
    if (e == DownloadState::aborted || e == DownloadState::completed) QDir(qt(m_request->getChkptDir())).removeRecursively();
    return e == DownloadState::completed;
}

void DownloadImp::readLaunchSettings() {
    std::wstring found = L"fetchor.ini";
    const std::wstring work = WideText::of(m_request->getDestDir());
    if (!LongPathFiles::findFileInTree(found, work)) return;
    const LaunchSettings launch = LaunchSettings::read(WideText::toQt(found), WideText::toQt(work));
    if (launch.refused)
        publishText(DownloadEventKind::warning,
                    L"The package's launch settings name a program outside the package; it is not taken: " + WideText::fromQt(launch.refusedPath));
    m_request->setExePath(WideText::fromQt(launch.exePath).c_str());
    m_request->setExeParam(WideText::fromQt(launch.exeParam).c_str());
    m_request->setAutoOpen(launch.autoOpen);
    DownloadRequestLog::getInstance()->saveLaunchInfo(m_request);
}

void DownloadImp::releasePeerFiles() {
    if (!m_peer.exists()) return;
    std::vector<std::string> urls;
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    const int count = m_request->getBlockCount();
    if (count > 1) {
        const std::wstring prefix = FetchorSettings::peerClientPrefix();
        for (int b = 0; b < count; ++b) {
            m_request->setBlockId(b);
            const std::wstring peer = WideText::of(m_request->getCurrentUrl(true));
            if (peer.compare(0, prefix.size(), prefix) == 0) urls.push_back(WideText::toUtf8(peer.substr(prefix.size())));
        }
        m_request->setBlockId(0);
    }
    m_peer.release(urls);
}

void DownloadImp::rewindToCommitted() {
    std::lock_guard<std::recursive_mutex> lock(m_countLock);
    DownloadRequestLog* log = DownloadRequestLog::getInstance();
    if (log->contains(m_request->getUrl())) log->load(m_request->getUrl(), m_request);
}

void DownloadImp::cleanup() {
    // The stages' own error outlives them, for callers asking after the end.
    m_lastStageError = getStageError();
    m_pipeline.reset();
    const DownloadState s = m_state;
    // A stopped download keeps its last committed checkpoint, while the
    // request in memory may be blocks further on. The manager validates the
    // request's current block and builds the stages for it before the next
    // start, so the request goes back to the committed block and counts now,
    // as a new process would read them.
    if (s == DownloadState::exiting) rewindToCommitted();
    if (s == DownloadState::aborting) {
        QDir(qt(m_request->getDestDir())).removeRecursively();
        setState(DownloadState::aborted);
        releasePeerFiles();
    } else if (s == DownloadState::completing) {
        finishCompleting();
    } else {
        m_peer.pauseResume();
    }
    m_peer.close();
    const DownloadState e = m_state;
    if (e == DownloadState::aborted || e == DownloadState::completed) QDir(qt(m_request->getChkptDir())).removeRecursively();
    m_cleaned = true;
}
