#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Makes a download's checkpoints durable and commits them on a thread of
// its own, so the stages go on with the download meanwhile. One checkpoint
// at a time: a set handed over while the one before is still being
// committed waits for it.
//
// A set counts only once everything it says is on disk: the committer
// writes each stage's record to "_tmp_%08u_<stage>.chk" and forces it to
// disk, forces the data of the files the records count on (descriptors the
// stages handed over) to disk, renames the records to "%08u_<stage>.chk",
// forces the folder to disk, and only then calls the set's commit step
// (which records the set in the request log). A set that fails a step, or
// that is abandoned before its commit step, leaves the previous committed
// set in force; its temporary records are removed.
class CheckpointCommitter {
public:
    struct Record {
        std::string stage;
        std::vector<uint8_t> bytes;
    };
    struct Set {
        int id = 0;
        std::string folder;          // CHKPT_DIR
        std::vector<Record> records;
        std::vector<int> files;      // owned: closed by the committer
        bool wholeFileSystem = false;  // files[0]'s whole file system, not only the files
        // Runs on the committer's thread after the records are in place;
        // returns whether the set was committed. Called with abandoned()
        // already checked under the caller's own lock, where it needs one.
        std::function<bool()> commit;
    };

    CheckpointCommitter() = default;
    // Waits for a set being committed (as finish(false)).
    ~CheckpointCommitter();
    CheckpointCommitter(const CheckpointCommitter&) = delete;
    CheckpointCommitter& operator=(const CheckpointCommitter&) = delete;

    // Before a run of the download: a committer abandoned by the run before
    // takes sets again.
    void begin();
    // Hands a set over; returns once the committer has taken it, which is
    // when the set before it is done. False when the committer's thread
    // cannot be made or it was abandoned (the set is then dropped: the
    // previous set stays in force).
    bool submit(Set set);
    // Waits until no set is being committed. With abandon, a set not yet
    // past its commit step is dropped instead: only the system call under
    // way is waited for.
    void finish(bool abandon);
    // Drops a set not yet committed, without waiting (for a discard, which
    // must never see an older set recorded after it).
    void abandon();
    bool abandoned() const;

    // The record file of a stage: "<dir>/[_tmp_]%08u_<stage>.chk".
    static std::string fileName(const std::string& dir, int id, const std::string& stage, bool temporary);
    // Writes data to path (mode 0600) and forces it to disk; false when any
    // step fails or nothing was written.
    static bool writeDurably(const std::string& path, const std::vector<uint8_t>& data);
    static void syncFolder(const std::string& dir);

private:
    void run();
    bool commitSet(Set& set);
    static void closeFiles(Set& set);

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_has = false;       // a set waits in m_set
    bool m_busy = false;      // a set is being committed
    bool m_quit = false;
    bool m_abandon = false;
    Set m_set;
};
