#pragma once

#include <cstdint>

// The kinds of the installer's messages to an external UI handler: the high
// 8 bits of the message type; the low 24 bits are message-box style flags.
// A handler's message filter has bit (1 << kind) set for each kind it wants.
namespace InstallerMessage {

enum Kind : uint32_t {
    FatalExit = 0x00,
    Error = 0x01,
    Warning = 0x02,
    User = 0x03,
    Info = 0x04,
    FilesInUse = 0x05,
    ResolveSource = 0x06,
    OutOfDiskSpace = 0x07,
    ActionStart = 0x08,
    ActionData = 0x09,
    Progress = 0x0A,
    CommonData = 0x0B,
    Initialize = 0x0C,
    Terminate = 0x0D,
    ShowDialog = 0x0E,
    Performance = 0x0F,
    RmFilesInUse = 0x19,
    InstallStart = 0x1A,
    InstallEnd = 0x1B,
};

inline uint32_t kindOf(uint32_t messageType) { return messageType >> 24; }
inline uint32_t flagsOf(uint32_t messageType) { return messageType & 0x00FFFFFFu; }
inline uint32_t typeOf(Kind kind, uint32_t flags = 0) { return (uint32_t(kind) << 24) | (flags & 0x00FFFFFFu); }
// The filter bit of a kind.
inline uint32_t filterBit(Kind kind) { return uint32_t(1) << uint32_t(kind); }

// The filters the products install their handler with around a package
// run: quiet and basic UI levels, and a full UI; and around a patch run
// with a quiet or basic UI.
constexpr uint32_t PackageFilterSilent = 0x0C007F5Fu;
constexpr uint32_t PackageFilterFull = 0x1F007FFFu;
constexpr uint32_t PatchFilterSilent = 0x00007F5Fu;

}  // namespace InstallerMessage

// The external UI handler form: (context, installer message type, text) ->
// the answer (a dialog result; 0 leaves the message to the installer, -1 an
// error of the handler).
using InstallUiHandlerFn = int (*)(void* context, uint32_t messageType, const wchar_t* text);
