#pragma once

#include "FetchorExport.h"
#include "FetchorTypes.h"

#include <cstdint>
#include <string>

// The English texts the text log prints: message identifiers, the message of
// a status code, and the text of each download state. Exported: the setup
// engine logs the library's events in the same words.
class MVFETCHOR_API LogTexts {
public:
    // The text of a message identifier; empty for one without a text.
    static std::wstring messageText(uint32_t id);
    // The message identifier the log shows for a status code (1020 for any
    // code without one of its own).
    static uint32_t statusMessageId(uint32_t status);
    // "download completed", "download pending", ...; empty for an unknown state.
    static std::wstring stateText(uint32_t state);
};
