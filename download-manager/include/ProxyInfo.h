#pragma once

#include "FetchorExport.h"

#include <cstddef>
#include <cstdint>

// Which proxy reaches a URL, and with which credentials. The proxies come
// from the system's proxy configuration; each is probed with a HEAD request
// of the URL. A proxy that answers 407 is tried with the caller's
// credentials, then with stored ones, then with what the caller's prompt
// returns; credentials that worked are stored protected for the account
// (never in clear on disk).

struct mlvnProxyRequest {
    const char* url = nullptr;       // required, non-empty
    const char* user = nullptr;      // optional credentials of the caller
    const char* password = nullptr;
    unsigned char silent = 0;        // set: never prompt
};

// Texts allocated by the library; release them with mlvnProxyDeallocate.
struct mlvnProxyResult {
    char* user = nullptr;
    char* password = nullptr;
    char* server = nullptr;
    char* serverPort = nullptr;
    uint32_t authScheme = 0;  // 0 none, 1 Basic, 2 Digest, 4 NTLM or Negotiate
};

// Status numbers of mlvnGetProxyInfo.
namespace PMStatus {
constexpr int success = 0;
constexpr int noProxy = 1;
constexpr int failure = 2;
constexpr int invalidInput = 4;
constexpr int cancelled = 5;     // the prompt was cancelled, or refused credentials too often
constexpr int silentMode = 6;    // credentials needed but the request is silent
}  // namespace PMStatus

// Asks the user for proxy credentials: fills user and password (NUL
// terminated, within their capacities) and returns 0, or returns non-zero
// when the user cancels. attempt counts the prompts of this call from 1.
using mlvnCredentialPrompt = int (*)(void* context, const char* proxy, int attempt, char* user, size_t userCapacity,
                                     char* password, size_t passwordCapacity);

extern "C" {
MVFETCHOR_API int mlvnGetProxyInfo(const mlvnProxyRequest* request, mlvnProxyResult* result);
MVFETCHOR_API void mlvnProxyDeallocate(mlvnProxyResult* result);
// The prompt the process uses (null: none, as for silent requests).
MVFETCHOR_API void mlvnSetCredentialPrompt(mlvnCredentialPrompt prompt, void* context);
}
