#include "ProxyInfo.h"

#include "ProxyManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_promptLock;
mlvnCredentialPrompt g_prompt = nullptr;
void* g_context = nullptr;

void wipeAndFree(char*& text) {
    if (!text) return;
    std::memset(text, 0, std::strlen(text));
    std::free(text);
    text = nullptr;
}
}  // namespace

extern "C" int mlvnGetProxyInfo(const mlvnProxyRequest* request, mlvnProxyResult* result) {
    if (!request || !result) return PMStatus::invalidInput;
    mlvnCredentialPrompt prompt;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_promptLock);
        prompt = g_prompt;
        context = g_context;
    }
    return ProxyManager(prompt, context).getProxyInfo(*request, *result);
}

extern "C" void mlvnProxyDeallocate(mlvnProxyResult* result) {
    if (!result) return;
    wipeAndFree(result->server);
    wipeAndFree(result->serverPort);
    wipeAndFree(result->user);
    wipeAndFree(result->password);
    result->authScheme = 0;
}

extern "C" void mlvnSetCredentialPrompt(mlvnCredentialPrompt prompt, void* context) {
    std::lock_guard<std::mutex> lock(g_promptLock);
    g_prompt = prompt;
    g_context = context;
}
