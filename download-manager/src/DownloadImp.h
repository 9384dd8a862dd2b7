#pragma once

#include "CheckpointCommitter.h"
#include "Download.h"
#include "DownloadHost.h"
#include "PeerSession.h"
#include "StatsImp.h"
#include "StatsSource.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class DownloadMgr;
class DownloadRequest;
class StagePipeline;
class StreamWriter;

// One running download: builds the stage pipeline for its request, runs a
// worker thread that starts the stage threads and answers the worker
// commands, keeps the state machine and publishes every change, writes and
// commits the checkpoint files through which an interrupted transfer
// resumes, and finishes the download (moving the result into place, or
// removing everything after an abort).
//
// Checkpoint files live in the request's CHKPT_DIR: "_tmp_%08u_<stage>.chk"
// while one is written, renamed to "%08u_<stage>.chk" once it and the
// unpacked bytes it counts on are on disk. Only then does the request log
// file get the new CHKPT_ID and the byte counts taken when the first stage
// opened the checkpoint. The stages hand their records over in memory; the
// last stage's hand-over gives the whole set to a committer thread
// (CheckpointCommitter), so the download goes on while the set is made
// durable; the next set waits for the one before.
class DownloadImp : public Download, private StatsSource {
public:
    DownloadImp(DownloadRequest* request, DownloadMgr* manager);
    ~DownloadImp() override;

    bool hasPipeline() override;
    bool initPipeline() override;
    // Stages are made by initPipeline; a stage from outside is not taken.
    Target* addStage(Stream* stream, const StageConfig& config) override;
    const wchar_t* initUrl() override;
    Stream* replaceWriter() override;
    pthread_t start() override;
    void setPending() override;
    bool revalidate() override;
    bool pause() override;
    bool resume() override;
    bool stop(bool discard) override;
    bool wait() override;
    int stagesReady() override;
    DownloadRequest* getRequest() override { return m_request; }
    bool reportError(unsigned long result) override;
    DownloadState getState() override { return m_state.load(); }
    uint32_t getStatus() override { return m_status.load(); }
    uint32_t getStageError() override;
    int32_t getPeerStatus() override { return m_peer.error(); }
    void setUseSwarmlet(bool use) override;
    Stats* getStats() override { return &m_stats; }
    pthread_t getThreadHandle() override;
    uint32_t getThreadId() override { return m_threadId.load(); }
    bool isStarted() override { return m_threadId.load() != 0; }
    void setStatus(uint32_t status) override { m_status = status; }
    void setBlockDownloadedSize(uint64_t size) override;
    uint64_t getTotalDownloaded() override;
    void setTotalDownloadedSize(uint64_t size) override;
    void addTotalDownloaded(uint64_t delta) override;
    uint64_t getExtractedSize() override;
    void setExtractedSize(uint64_t size) override;
    void addExtracted(uint64_t delta) override;
    bool isCheckpointDue(int id, bool begin) override;
    bool saveCheckpoint(const wchar_t* stageName, int id, Stream* stream, bool begin, bool last) override;
    bool loadCheckpoint(const wchar_t* stageName, int* id, Stream* stream) override;

    // Posts a worker command; false when no worker runs.
    bool post(uint32_t message);
    // True while the worker thread has not ended.
    bool isRunning() const { return m_running.load(); }
    // A download restored in the completing state (the process ended during
    // its completion steps): runs those steps again, which finish the move of
    // what the work folder still holds. True when it is completed now.
    bool completeRestored();
    // Before a start: reads the committed checkpoint's records into scratch
    // stages. When one is refused (damaged, missing, of another build), the
    // checkpoint is dropped and the data starts again from its start: the
    // first block of a packed download, the current block of a plain one.
    // True when it was dropped.
    bool dropDamagedCheckpoint();
    // Waits until the worker thread has ended.
    void joinWorker();
    // Records state in the request log, then makes it the download's state,
    // then publishes the change: whoever sees a state (getState, an event)
    // finds the request log holding it too. False when it was the state.
    bool setState(DownloadState state);
    void publish(int kind, uintptr_t value);
    void publishText(int kind, const std::wstring& text);
    std::string nextBlockUrl();
    int currentCheckpoint() const { return m_currentCheckpointId; }
    // Gives the request back to its caller: the download no longer deletes it.
    void releaseRequest() {
        m_request = nullptr;
        m_cleaned = true;
    }

    // The checkpoint file of a stage: "<CHKPT_DIR>/[_tmp_]%08u_<stage>.chk".
    static std::string checkpointFile(const std::wstring& dir, int id, const std::string& stage, bool temporary);

private:
    uint64_t uncompressedSize() override;
    uint64_t compressedSize() override;
    uint64_t downloadedBytes() override;
    uint64_t extractedBytes() override;

    void run();
    void stopStages(bool discard);
    void cleanup();
    // Tells the peer client the download is done with its blocks' files.
    void releasePeerFiles();
    // Brings the request back to what the request log holds for it: the
    // block and counts of the last committed checkpoint.
    void rewindToCommitted();
    bool moveResultUp();
    // The completion steps: launch settings, the move into the destination,
    // then completed (aborted when the move fails).
    void finishCompleting();
    // Reads the package's "fetchor.ini" [FETCHOR_LAUNCH] into the request.
    void readLaunchSettings();
    std::string writerPath();
    struct Opened {
        int blockId = 0;
        uint64_t total = 0, blockDone = 0;
    };
    // The committer's commit step of set id: records it in the request log
    // with the counts of opened and extracted, then removes the set before.
    // False (nothing recorded) once a discard abandoned the committer's set.
    bool commitCheckpoint(int id, const Opened& opened, uint64_t extracted);
    // Forgets the records of a set the last stage has not completed.
    void dropOpenedRecords();

    DownloadRequest* m_request;
    DownloadMgr* m_manager;
    DownloadHost m_host;
    StatsImp m_stats;
    std::unique_ptr<StagePipeline> m_pipeline;
    std::thread m_thread;
    std::atomic<uint32_t> m_threadId{0};
    std::atomic<bool> m_running{false};
    std::atomic<DownloadState> m_state;
    // Held from the comparison with the old state until the new one is
    // recorded and visible, so two changes never record in one order and
    // show in the other.
    std::mutex m_stateLock;
    std::atomic<uint32_t> m_status;
    bool m_cleaned = false;
    std::wstring m_url;
    PeerSession m_peer{this};

    // The worker's command queue and its wake-up.
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<uint32_t> m_queue;
    bool m_stagesEnded = false;

    // Signalled on state changes that end a caller's wait.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;

    // Byte counts and the checkpoint cycle.
    std::recursive_mutex m_countLock;
    uint64_t m_lastCheckpointBytes = 0;
    int m_pendingCheckpointId = 0;
    uint32_t m_lastStageError = 0;  // the stages' error when they ended
    int m_currentCheckpointId = 0;
    Opened m_opened;
    // The records (and the descriptors they count on) of the open set.
    std::vector<CheckpointCommitter::Record> m_openedRecords;
    std::vector<int> m_openedFiles;
    bool m_openedWholeFileSystem = false;
    // Last member: destroyed first, while everything its commit step uses lives.
    CheckpointCommitter m_committer;
};
