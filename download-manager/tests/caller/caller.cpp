// A caller of MvFetchor built apart from the library: it sees only the
// installed headers and links only the installed library. It derives its own
// subscriber, makes requests through the factory, keeps one in a request log
// and receives the library's events. Exits 0 when everything held, else
// prints what failed.
#include <MvFetchor/MvFetchor.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

class Subscriber : public EventSubscriber {
public:
    void notify(const DownloadEvent& event) override {
        ++count;
        if (event.carriesText()) lastText = event.text();
        else lastValue = static_cast<uint32_t>(event.value);
    }
    std::atomic<int> count{0};
    std::wstring lastText;
    uint32_t lastValue = 0;
};

int failures = 0;
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "separate caller: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Subscriber subscriber;
    EventPublisher::getInstance()->subscribe(&subscriber);

    EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, DownloadEventKind::message, FetchorMessage::networkConnected));
    check(subscriber.count == 1 && subscriber.lastValue == 1006, "own event not received");

    DownloadRequest* request = MvFetchor::createDownloadRequest();
    check(request != nullptr, "no request");
    request->setUrl(L"http://outside.example/pkg_001_002.tar.lzma2?SESSION_ID=9", nullptr, nullptr);
    request->setName(L"caller package");
    check(request->getBlockCount() == 2, "block count");
    check(request->isTarLzma2(), "package kind");
    check(std::wstring(request->getCurrentUrl(false)) == L"http://outside.example/pkg_001_002.tar.lzma2?SESSION_ID=9_001_002",
          "current URL");

    // The host is not allowed: the library says so through an event.
    check(validateUrl(request) == ValidationResult::failure, "validation result");
    check(subscriber.lastText.find(L"validateUrlDomain failed") != std::wstring::npos, "validation event not received");
    check(subscriber.lastText.find(L"SESSION_ID=***") != std::wstring::npos, "session not masked");

    const std::string folder = argv[1];
    const std::wstring logFile(folder.begin(), folder.end());
    DownloadRequestLog* log = DownloadRequestLog::getInstance();
    check(log->open((logFile + L"/caller.info").c_str()), "request log not opened");
    request->setDestDir((logFile + L"/MV_caller").c_str());
    check(log->add(request), "request not added");
    DownloadRequest* loaded = MvFetchor::createDownloadRequest();
    check(log->load(request->getUrl(), loaded), "request not loaded");
    check(std::wstring(loaded->getName()) == L"caller package", "loaded name");

    // No resource module in this process: no text log.
    check(MvFetchor::createLog(nullptr) == nullptr, "text log without resource module");
    check(Download::isErrorCode(FetchorStatus::networkError) && !Download::isErrorCode(0x20000008), "error codes");

    MvFetchor::destroy(loaded);
    MvFetchor::destroy(request);
    MvFetchor::destroy(static_cast<DownloadMgr*>(nullptr));
    EventPublisher::getInstance()->unsubscribe(&subscriber);
    EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, DownloadEventKind::message, 1001));
    check(subscriber.lastValue == 1006, "event after unsubscribe");
    if (failures == 0) std::printf("separate caller: all held\n");
    return failures == 0 ? 0 : 1;
}
