#pragma once

#include <string>
#include <vector>

// One message for the user: the engine never shows a window; the caller's
// handler shows it and answers with a dialog result (1 OK, 2 Cancel,
// 4 Retry, 6 Yes, 7 No). style is a message-box style (0x10 stop, 0x11 stop
// with OK/Cancel, 0x24 question, 0x34 warning question, 5 retry/cancel).
struct UserMessage {
    std::wstring text;
    std::vector<std::wstring> values;
    unsigned style = 0;
    std::wstring link;
    std::wstring linkTitle;
    std::wstring resDllPath;
    // Set for system (error-code) messages: the receiver reports the resource
    // library path only for user messages.
    bool noDefaultResDll = true;
};

// The process-wide user-message callback: (context, message id or error
// code, message) -> answer.
using UserMessageCallback = int (*)(void* context, unsigned id, UserMessage* message);
