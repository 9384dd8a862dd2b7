#pragma once

#include "enums/SetupEnums.h"
#include "install/ProgressMessage.h"
#include "msg/UserMessage.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

// What the caller of a setup session implements to receive its messages.
// Calls come on the thread that posted the message (the session's worker
// thread, or the caller's own for the answers to cancel and resume), never
// two at once. text and progress may be null.
class SetupMessageHandler {
public:
    virtual ~SetupMessageHandler() = default;
    // Setup-level messages; data is empty except for SETUP_END, which carries
    // "_EXITCODE", "_MESSAGE", "_LAUNCHPATH" or "_SETUPLOGPATH" and
    // "_UPDATE_INSTALL_FAILED".
    virtual void processSetupMessage(Setup::tagINSTALLMESSAGE type, const wchar_t* text, ProgressMessage* progress,
                                     const QMap<QString, QVariant>& data) = 0;
    // Installer-level messages; the handler writes its answer (a dialog
    // result) to response when it is not null.
    virtual void processMsiMessage(Setup::tagINSTALLMESSAGE type, uint32_t flags, const wchar_t* text,
                                   ProgressMessage* progress, int* response) = 0;
    // Never called by the engine.
    virtual void processInstallProgressMessage(Setup::tagINSTALLMESSAGE type, const wchar_t* text,
                                               ProgressMessage* progress) = 0;
    // Questions and notices for the user; returns the answer (a dialog result).
    virtual int processUserMessage(uint32_t messageId, const UserMessage& message) = 0;
};

// Download figures of a web install, filled by MvQuillarySetup::updateProgress.
struct Progress {
    bool downloadCompleted = false;  // cleared by every call; never set
    uint64_t downloadSpeed = 0;      // bits per second
    uint64_t downloadedSize = 0;     // bytes: total minus remaining, never below 0
    uint64_t totalDownloadSize = 0;
    int64_t remainingTime = 0;       // seconds; -1 when speed or remaining bytes are 0
};
