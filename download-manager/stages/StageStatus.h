#pragma once

#include <cstdint>

// Download states and status codes the pipeline stages read and report. The
// values travel unchanged into the request log, events and the text log, so
// they are never renumbered.
namespace StageStatus {

// Download states (the worker's state machine).
enum State : uint32_t {
    Pending = 0x20000000,
    Init = 0x20000001,
    Play = 0x20000002,
    Paused = 0x20000003,
    Completing = 0x20000004,
    Exiting = 0x20000005,
    Aborting = 0x20000006,
    Aborted = 0x20000007,
    Removed = 0x20000008,
};

// Status codes of a download.
enum Code : uint32_t {
    Ok = 0,
    OpenFailed = 0x25000001,
    ServerNotResponding = 0x25000002,
    NetworkDisconnected = 0x25000003,
    NetworkError = 0x25000004,
    DiskFull = 0x25000005,
    PipelineFailed = 0x25000007,
    NetworkConnecting = 0x25000008,
    ProxyAuthRequired = 0x25000009,
    CheckpointRestoreFailed = 0x2500000A,
    VersionNotSupported = 0x2500000B,
    GeneralError = 0x250000FF,

    // HTTP stage. Offline adds the connection-state flags to HttpOffline.
    HttpOffline = 0x26000000,
    HttpNoNetwork = 0x26000010,
    // The server's answer is not the requested bytes of the package: a status
    // other than 200 (whole body from 0) or 206 (the asked range), or a
    // Content-Range that starts elsewhere than the position asked for.
    HttpUnexpectedResponse = 0x26000100,
    // A self-extracting package whose first bytes hold no payload header.
    HttpNoPayload = 0x26000101,
    // The server sent more bytes than the size the download validated.
    HttpTooLong = 0x26000102,
    // A redirect to a place the download may not fetch from.
    HttpRedirectRefused = 0x26000103,
    // A buffer reached a stage out of order (a sequence number skipped or
    // going back) or with a negative count: never taken as data.
    StageBadBuffer = 0x26000200,
    // A neighbouring stage ended before the end of the data passed between
    // them (the reader sees this when a later stage failed first).
    StageInputEnded = 0x26000201,

    // TAR and file stages.
    TarOpenFile = 0x28000002,
    TarHardLink = 0x28000003,
    TarSymLink = 0x28000004,
    TarFolder = 0x28000005,
    TarWrite = 0x28000006,
    // A header record whose checksum does not match its bytes, or whose
    // numbers cannot be read.
    TarBadHeader = 0x28000007,
    // The data ended inside an entry (a file shorter than its header's size,
    // a long name cut) or without the end-of-archive records.
    TarTruncated = 0x28000008,
    TarBadName = 0x28000011,
    TarBadCheckpoint = 0x28000021,
};

// Status values of the LZMA2 stage (the writer's status). 0 is success.
enum LzmaCode : uint32_t {
    LzmaOk = 0,
    LzmaDataError = 1,      // corrupt LZMA2 data, or data after the end marker
    LzmaMemError = 2,       // the dictionary could not be allocated
    LzmaUnsupported = 4,    // a dictionary-size property byte above 40
    LzmaInputEnded = 6,     // the data ended before the stream's end marker
};

// The middle stage's finish status after a decode call.
enum LzmaFinish : uint32_t {
    LzmaFinishNotSpecified = 0,
    LzmaFinishedWithMark = 1,
    LzmaNotFinished = 2,
    LzmaNeedsMoreInput = 3,
};

// Worker commands a stage thread reacts to while it waits.
enum Message : uint32_t {
    MsgQuit = 0x0012,
    MsgPause = 0x8002,
    MsgAbort = 0x8004,
    MsgStop = 0x8007,
};

// True for every status code and stage error, false for 0 and every state.
inline bool isErrorCode(uint32_t code) { return (code & 0x0F000000u) != 0; }

}  // namespace StageStatus
