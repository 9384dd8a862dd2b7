#pragma once

#include <cstdint>

// The vocabulary every part of the download-manager library shares: download
// states, status codes, validation results, worker commands, message
// identifiers and the event record. Values reach the request log file, the
// text log and callers; they are never renumbered.

// State of a download. Stored as a signed decimal (STATE) in the request log.
enum class DownloadState : uint32_t {
    completed = 0,            // final; files moved into place, completion date recorded
    pending = 0x20000000,     // created, restored or queued behind the concurrency limit
    init = 0x20000001,        // re-validation requested; the stages reconnect
    play = 0x20000002,        // the worker runs and data flows
    paused = 0x20000003,      // paused; the worker and its stage threads stay alive
    completing = 0x20000004,  // every stage finished without error; completion steps run
    exiting = 0x20000005,     // stopped; progress and checkpoints are kept
    aborting = 0x20000006,    // stopped; progress is being discarded
    aborted = 0x20000007,     // final; files and checkpoints removed, or the start failed
    removed = 0x20000008,     // only published, when the manager drops a finished download
};

// Last status of a download and of its request; 0 is no error.
namespace FetchorStatus {
constexpr uint32_t ok = 0;
constexpr uint32_t openFailed = 0x25000001;         // opening the package failed (validation result 2)
constexpr uint32_t serverNotResponding = 0x25000002; // validation results 17 and 18
constexpr uint32_t networkDisconnected = 0x25000003;
constexpr uint32_t networkError = 0x25000004;        // validation result 19; the reader gave up
constexpr uint32_t diskFull = 0x25000005;
constexpr uint32_t pipelineFailed = 0x25000007;      // building or starting the pipeline failed
constexpr uint32_t networkConnecting = 0x25000008;
constexpr uint32_t proxyAuthentication = 0x25000009;
constexpr uint32_t restoreFailed = 0x2500000A;       // restoring a checkpoint failed
constexpr uint32_t versionNotSupported = 0x2500000B;
constexpr uint32_t generalError = 0x250000FF;
}  // namespace FetchorStatus

// Results of validateUrl and DownloadMgr::checkRequest; also the argument of
// Download::reportError.
namespace ValidationResult {
constexpr unsigned long usable = 0;
constexpr unsigned long alreadyListed = 1;
constexpr unsigned long failure = 2;         // host not allowed, HEAD failed, status not 200/403/407, no length
constexpr unsigned long forbidden = 4;       // HTTP status 403
constexpr unsigned long cannotConnect = 17;  // no connection could be made
constexpr unsigned long noNetwork = 18;      // the machine has no network connection
constexpr unsigned long connectionFailed = 19;
constexpr unsigned long proxyAuthenticationRequired = 20;  // HTTP status 407
constexpr unsigned long unsupportedVersion = 21;
}  // namespace ValidationResult

// Commands posted to a download's worker and accepted by DownloadMgr::control.
namespace WorkerCommand {
constexpr uint32_t start = 0x8001;       // manager only: start or restart a download
constexpr uint32_t pause = 0x8002;
constexpr uint32_t resume = 0x8003;
constexpr uint32_t abort = 0x8004;       // stop and discard progress (state aborting)
constexpr uint32_t revalidate = 0x8005;  // state init: the stages reconnect
constexpr uint32_t remove = 0x8006;      // manager only: drop a completed or aborted download
constexpr uint32_t stop = 0x8007;        // stop and keep progress (state exiting)
}  // namespace WorkerCommand

// Message identifiers of events of kinds 2, 3 and 6 (1018 and 1019 are unused).
namespace FetchorMessage {
constexpr uint32_t openFailure = 1000;
constexpr uint32_t downloadStarted = 1001;
constexpr uint32_t decompressStarted = 1002;
constexpr uint32_t unpackageStarted = 1003;
constexpr uint32_t networkDisconnected = 1004;
constexpr uint32_t networkConnecting = 1005;
constexpr uint32_t networkConnected = 1006;
constexpr uint32_t serverNotResponding = 1007;
constexpr uint32_t networkError = 1008;
constexpr uint32_t downloadCompleted = 1009;  // as information, also asks the log for the statistics
constexpr uint32_t decompressCompleted = 1010;
constexpr uint32_t unpackageCompleted = 1011;
constexpr uint32_t decompressAborted = 1012;
constexpr uint32_t outOfDiskSpace = 1013;
constexpr uint32_t decompressFailed = 1014;
constexpr uint32_t unpackageFailed = 1015;
constexpr uint32_t proxyAuthentication = 1016;
constexpr uint32_t restoreFailed = 1017;
constexpr uint32_t generalError = 1020;
}  // namespace FetchorMessage

// Kinds of DownloadEvent.
namespace DownloadEventKind {
constexpr int32_t progress = 0;     // progress snapshot
constexpr int32_t stateChange = 1;  // value: the new DownloadState
constexpr int32_t message = 2;      // value: a message identifier
constexpr int32_t information = 3;  // value: a text pointer or a message identifier
constexpr int32_t warning = 5;
constexpr int32_t error = 6;        // value: a message identifier (from the peer client: its error number)
}  // namespace DownloadEventKind

class Download;

// The record handed to EventPublisher::publish and EventSubscriber::notify.
// value is wide enough for a pointer: for kinds 3, 5 and 6 a value whose upper
// bits above the lowest 16 are not all 0 points to a NUL-terminated wide text
// that is valid only during the call (a subscriber copies it to keep it);
// otherwise its lower 16 bits are a message identifier.
struct DownloadEvent {
    Download* source = nullptr;  // the download the event is about; null for library-wide texts
    int32_t kind = 0;
    uintptr_t value = 0;

    bool carriesText() const { return (value >> 16) != 0; }
    const wchar_t* text() const { return carriesText() ? reinterpret_cast<const wchar_t*>(value) : nullptr; }

    static DownloadEvent withText(Download* source, int32_t kind, const wchar_t* text) {
        return DownloadEvent{source, kind, reinterpret_cast<uintptr_t>(text)};
    }
    static DownloadEvent withValue(Download* source, int32_t kind, uint32_t value) {
        return DownloadEvent{source, kind, value};
    }
};
