#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The installer's external user interface: the one handler a caller sets
// that receives every message an install or removal reports, as Windows
// Installer hands them to an external UI handler. A message type is the
// kind in its high 8 bits and message-box style flags (buttons, icon,
// default button) in its low 24 bits; the text is the message's formatted
// record ("1: 2 2: 25 3: 0" for progress and common data).
//
// The handler answers with a dialog result: 0 when it did not handle the
// message (the installer goes on as it would without a handler), 1 OK,
// 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. Cancel to any message
// of a running install or removal ends it with UserExit (1602) after
// rolling back what it did; the answers to an error prompt choose retry,
// ignore or abort as the prompt's buttons offer.
//
// The handler and its filter are process-wide; the installing calls take
// them when they start and call the handler on their own thread, one
// message at a time.
class MsiExternalUi {
public:
    enum Kind : uint32_t {
        FatalExit = 0x00000000,
        Error = 0x01000000,
        Warning = 0x02000000,
        User = 0x03000000,
        Info = 0x04000000,
        FilesInUse = 0x05000000,
        ResolveSource = 0x06000000,
        OutOfDiskSpace = 0x07000000,
        ActionStart = 0x08000000,
        ActionData = 0x09000000,
        Progress = 0x0A000000,
        CommonData = 0x0B000000,
        Initialize = 0x0C000000,
        Terminate = 0x0D000000,
        ShowDialog = 0x0E000000,
        RmFilesInUse = 0x19000000,
        InstallStart = 0x1A000000,
        InstallEnd = 0x1B000000,
    };
    // Message-box flags the installer's prompts carry.
    static constexpr uint32_t OkButton = 0x0;
    static constexpr uint32_t AbortRetryIgnore = 0x2;
    static constexpr uint32_t RetryCancel = 0x5;
    static constexpr uint32_t IconError = 0x10;
    static constexpr uint32_t IconWarning = 0x30;
    static constexpr uint32_t IconInfo = 0x40;
    // Dialog results.
    enum Answer : int { NotHandled = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

    using Handler = std::function<int(uint32_t messageType, const QString& text)>;
    struct Setting {
        Handler handler;
        // Bit n set: messages of kind n (type >> 24) go to the handler, as
        // the installer's log-mode bits (0x400 progress, 0x100 action
        // start, ...). 0 sends none.
        uint32_t filter = 0;
    };

    // Sets the handler and its filter (an empty handler removes it) and
    // returns the previous setting, so a caller can put it back.
    static Setting set(const Handler& handler, uint32_t filter);
    static Setting current();
    // True when kind passes filter.
    static bool passes(uint32_t filter, uint32_t messageType);
    // The filter bit of one kind.
    static uint32_t bitOf(Kind kind) { return uint32_t(1) << (uint32_t(kind) >> 24); }
};
