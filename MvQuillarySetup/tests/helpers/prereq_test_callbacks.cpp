// Custom callbacks the prerequisite tests load from a signed library: the
// status comes from CB_PARAM, the texts echo what the callback was given.
#include <cwchar>
#include <stdexcept>

namespace {
struct Response {
    int status;
    wchar_t title[1024];
    wchar_t message[1024];
    wchar_t linkTitle[1024];
    wchar_t link[1024];
};
}  // namespace

extern "C" __attribute__((visibility("default"))) void EchoCallback(const wchar_t** params, Response* response)
{
    response->status = int(std::wcstol(params[1], nullptr, 10));
    std::wcsncpy(response->title, params[0], 1023);
    std::wcsncpy(response->message, params[2], 1023);
    std::wcsncpy(response->linkTitle, L"Details", 1023);
    std::wcsncpy(response->link, L"https://example.invalid/help", 1023);
}

// Fills every text to its last unit without an end.
extern "C" __attribute__((visibility("default"))) void UnterminatedCallback(const wchar_t**, Response* response)
{
    response->status = 2;
    for (int i = 0; i < 1024; ++i) response->title[i] = response->message[i] = L'x';
}

extern "C" __attribute__((visibility("default"))) void ThrowingCallback(const wchar_t**, Response*)
{
    throw std::runtime_error("callback failed");
}
