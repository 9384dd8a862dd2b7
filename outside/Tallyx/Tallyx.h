#pragma once

#include "TallyxObjects.h"

#include <cstdint>

// Entry class of the analytics library (stand-in). Nothing is sent anywhere:
// every waypoint handed over is appended as one JSON line to the record file
//   {"call":"WaypointReached","waypoint":{"name":..,"states":[{"name":..,
//    "attributes":[{"name":..,"value":..}]}]}}
// Configuration file (XML, read by Initialize):
//   <TallyxConfig>
//     <Record>path of the record file</Record>   default: TallyxRecord.jsonl beside the configuration
//     <UserId>text</UserId>                        default: "tallyx-user"
//     <FailCreate>name</FailCreate>                repeatable: creating an object of that name fails
//     <Disabled/>                                  Initialize fails
//   </TallyxConfig>
// A missing or unreadable configuration file makes Initialize fail.
class CTallyx {
public:
    // Starts the library. On success takes over start (records it as call
    // "Initialize") and returns true; on failure start stays the caller's.
    static bool Initialize(CMLWaypoint* start, const wchar_t* configPath, const wchar_t* product, int build, int flags,
                           int64_t installId, int64_t sessionId, const wchar_t* language, const wchar_t* userIdHint,
                           bool allowUpload);
    static bool IsTallyxInitialized();
    // Takes over shutdown (may be null), records it and stops the library.
    static void Uninitialize(CMLWaypoint* shutdown, int reason);
    // Takes over waypoint and records it; without a started library it is released unrecorded.
    static void WaypointReached(CMLWaypoint* waypoint);
    // Takes over crash and records it as call "OnCrash".
    static void OnCrash(CMLWaypoint* crash, int code, int64_t address, int64_t context);
    // The configured user id; valid until the next Initialize.
    static const wchar_t* GetTallyxUserId();
};
