#pragma once

#include <cstdint>

// The record of one progress message the setup hands to its progress
// callbacks: four signed 32-bit fields. For an installer progress message
// they are the message's numbered fields 1 to 4 in order (a field the text
// does not have stays 0); other messages fill them as their sender says.
struct ProgressMessage {
    int32_t type = 0;
    int32_t progress = 0;
    int32_t field3 = 0;
    int32_t field4 = 0;
};

// A progress callback: (context, message type of Setup::tagINSTALLMESSAGE,
// flags (message-box style bits; for installer messages the low 24 bits of
// the installer's message type), text (may be null), record (may be null),
// response (may be null)). A callee answers a question by writing a dialog
// result (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No) through
// the response pointer.
using ProgressCallback = void (*)(void* context, int type, uint32_t flags, const wchar_t* text,
                                  ProgressMessage* record, int* response);
