/*
 * Writes download events as time-stamped, tab-separated UTF-16LE lines. The object subscribes to
 * the event hub when constructed, and notify drops events while no file is open. notify picks a
 * writer by event kind; the writers compose the text, and writeLine adds the time and writes the
 * bytes. The mutex has to be recursive, because open and notify hold it while calling writeLine,
 * which takes it again.
 */
#include "LogImp.h"

#include "Download.h"
#include "DownloadRequest.h"
#include "EventPublisher.h"
#include "EventPublisherImpl.h"
#include "LogTexts.h"
#include "Stats.h"
#include "UrlMask.h"
#include "WideText.h"

#include "encoding/Utf16Codec.h"
#include "roots/KnownFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// vswprintf reports a buffer that is too small only by a negative result, not the size needed, so
// the buffer doubles until the text fits. A va_list is used up by one call, so each try starts a
// new one.
std::wstring format(const wchar_t* pattern, ...) {
    std::wstring out(255, L'\0');
    for (;;) {
        va_list args;
        va_start(args, pattern);
        const int n = std::vswprintf(&out[0], out.size(), pattern, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        // Sizes run 255, 510, 1020 and so on. 1,044,480 is still under the limit, so the last try
        // has 2,088,960 characters. A conversion error is negative as well and ends here too.
        if (out.size() > (1u << 20)) return std::wstring();  // a line that cannot fit ends silently
        out.assign(out.size() * 2, L'\0');
    }
}

bool resourceModuleLoaded() {
    // RTLD_NOLOAD gives a handle only if the module is already in the process. It also adds a
    // reference, which dlclose gives back.
    void* handle = dlopen(LogImp::kResourceModule, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

}  // namespace

LogImp::LogImp() { EventPublisher::getInstance()->subscribe(this); }

LogImp::~LogImp() {
    // A log destroyed after the publisher (at process exit) has nothing to leave.
    if (EventPublisherImpl* publisher = EventPublisherImpl::existing()) publisher->unsubscribe(this);
    // Taken only after unsubscribe, which waits for a notify running on another thread. That
    // notify needs this lock, so holding it earlier would deadlock.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool LogImp::open(const wchar_t* path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The old file goes first, so a failed open leaves logging off instead of continuing in the
    // old file.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    QString file;
    int fd = -1;
    if (path && *path) {
        file = KnownFolders::fromWindowsPath(WideText::toQt(path));
        QDir().mkpath(QFileInfo(file).absolutePath());
        // An existing file is emptied; a new one is readable and writable by its owner only.
        fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        QByteArray name = QFile::encodeName(KnownFolders::tempFolder() + QStringLiteral("/MV_XXXXXX.tmp"));
        // mkstemps replaces the X's in place, so the name is decoded after the call. 4 is the
        // length of ".tmp".
        fd = ::mkstemps(name.data(), 4);
        file = QFile::decodeName(name);
    }
    if (fd < 0) return false;
    ::lseek(fd, 0, SEEK_END);
    // Must be set before writeLine, which drops text while there is no descriptor.
    m_fd = fd;
    m_path = WideText::fromQt(file);
    writeLine(L"=== Logging started ===\r\n");
    // False here does not mean logging is off: the file stays open and takes lines, but the
    // resource module is not loaded.
    return resourceModuleLoaded();
}

// The text must bring its own line end.
void LogImp::writeLine(const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_fd < 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0. The text is appended after formatting, so a
    // percent sign in a URL is not taken for a conversion.
    const std::wstring line = format(L"%d/%d/%d:%02d:%02d:%02d\t", local.tm_year + 1900, local.tm_mon + 1,
                                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) + text;
    const QByteArray bytes = Utf16Codec::encodeUtf16LE(WideText::toQt(line), false);
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    // write may take only part of the bytes, so the rest is offered again. On failure the
    // remainder of the line is dropped.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// The address serves as an identifier that ties one download's lines together; an event without a
// source shows 0x00000000.
std::wstring LogImp::sourceWord(const Download* source) {
    return format(L"0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(source));
}

std::wstring LogImp::eventText(const DownloadEvent& event) const {
    if (event.carriesText()) return UrlMask::mask(event.text());
    // Only the low 16 bits are the message id: 0x000103E8 gives 1000.
    return LogTexts::messageText(static_cast<uint32_t>(event.value & 0xFFFF));
}

void LogImp::writeFact(const DownloadEvent& event, const wchar_t* level, const std::wstring& givenText) {
    // An empty givenText means the event's own text is used. A given text is written as passed,
    // without masking.
    std::wstring text = givenText.empty() ? eventText(event) : givenText;
    if (event.source) {
        if (DownloadRequest* request = event.source->getRequest()) {
            const wchar_t* url = request->getCurrentUrl(false);
            // A null URL counts as empty. Both tokens go to the mask with the URL, before it joins
            // the line.
            const std::wstring masked =
                UrlMask::mask(url ? url : L"", {WideText::of(request->getAuthToken()), WideText::of(request->getReportingToken())});
            text += L" for " + WideText::of(request->getName()) + L" (" + masked + L")";
        }
    }
    writeLine(sourceWord(event.source) + L"\t" + level + L":\t " + text + L"\r\n");
}

void LogImp::writeProgress(const DownloadEvent& event) {
    writeFact(event, L"DEBUG");
    if (!event.source) return;
    DownloadRequest* request = event.source->getRequest();
    if (!request) return;
    const std::wstring src = sourceWord(event.source);
    writeLine(format(L"%ls\tDEBUG:\tBlock ID:\t%d\r\n", src.c_str(), request->getBlockId()));
    // The casts make each argument the exact type %llu reads, as a variadic call does not convert
    // it.
    writeLine(format(L"%ls\tDEBUG:\tBlock Downloaded Bytes:\t%llu\r\n", src.c_str(),
                     static_cast<unsigned long long>(request->getBlockDownloadedSize())));
    writeLine(format(L"%ls\tDEBUG:\tTotal Downloaded Bytes:\t%llu\r\n", src.c_str(),
                     static_cast<unsigned long long>(request->getTotalDownloadedSize())));
    writeLine(format(L"%ls\tDEBUG:\tExtracted Bytes:\t%llu\r\n", src.c_str(),
                     static_cast<unsigned long long>(request->getExtractedSize())));
    writeLine(format(L"%ls\tDEBUG:\tLast Status:\t%d\r\n", src.c_str(), static_cast<int>(request->getStatus())));
    // The doubled line break leaves an empty line between these figures and the status line that
    // notify adds.
    writeLine(format(L"%ls\tDEBUG:\tLast State:\t%llu\r\n\r\n", src.c_str(),
                     static_cast<unsigned long long>(request->getState())));
}

void LogImp::writeStateChange(const DownloadEvent& event) {
    // The download's current state counts, not the one the event carries.
    const uint32_t state = event.source ? static_cast<uint32_t>(event.source->getState()) : static_cast<uint32_t>(event.value);
    const uint32_t status = event.source ? event.source->getStatus() : 0;
    const uint32_t message = LogTexts::statusMessageId(status);
    // A pause with status 0 or networkConnecting is an ordinary one and gets a State line. An
    // abort is an error also when just the stage error is set; its message is then the one for
    // status 0.
    if (state == static_cast<uint32_t>(DownloadState::paused) && status != 0 && status != FetchorStatus::networkConnecting) {
        writeFact(event, L"ERROR", L"download error (" + LogTexts::messageText(message) + L")");
    } else if (state == static_cast<uint32_t>(DownloadState::aborted) &&
               (status != 0 || (event.source && event.source->getStageError() != 0))) {
        writeFact(event, L"ERROR", L"download aborted (" + LogTexts::messageText(message) + L")");
    } else {
        const std::wstring text = LogTexts::stateText(state);
        // A state without a text gets no line here.
        if (!text.empty()) writeFact(event, L"State", text);
    }
}

void LogImp::writeMessage(const DownloadEvent& event) {
    const uint32_t id = static_cast<uint32_t>(event.value & 0xFFFF);
    const bool errorId = id == 1000 || id == 1004 || id == 1007 || (id >= 1013 && id <= 1017) || id == 1020;
    const bool pending = event.source && event.source->getState() == DownloadState::pending;
    // The listed ids are errors in whatever state the download is; networkError, if not among
    // them, only while it is pending. An event with its own text is written as Status even if its
    // id is listed.
    if (!event.carriesText() && (errorId || (id == FetchorMessage::networkError && pending)))
        writeFact(event, L"ERROR", L"download error (" + LogTexts::messageText(id) + L")");
    else
        writeFact(event, L"Status");
}

void LogImp::writeInformation(const DownloadEvent& event) {
    writeFact(event, L"INFO");
    // The figures follow only a completion event without its own text. Unlike in writeMessage, the
    // whole value is compared, not its low 16 bits.
    if (event.carriesText() || event.value != FetchorMessage::downloadCompleted || !event.source) return;
    Stats* stats = event.source->getStats();
    if (!stats) return;
    const std::wstring src = sourceWord(event.source);
    writeLine(format(L"%ls\tINFO:\tDownload elapsed time:\t%d seconds\r\n", src.c_str(),
                     static_cast<int>(stats->getElapsedSeconds())));
    writeLine(format(L"%ls\tINFO:\tTotal downloaded data:\t%llu bytes\r\n", src.c_str(),
                     static_cast<unsigned long long>(stats->getDownloadedBytes())));
    writeLine(format(L"%ls\tINFO:\tDownload speed:\t%d bits/s\r\n", src.c_str(),
                     static_cast<int>(stats->getAverageSpeed())));
}

void LogImp::notify(const DownloadEvent& event) {
    // Held for the whole event, so that its lines stay together when several threads publish.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_fd < 0) return;
    switch (event.kind) {
    case DownloadEventKind::progress: writeProgress(event); break;
    case DownloadEventKind::stateChange: writeStateChange(event); break;
    case DownloadEventKind::message: writeMessage(event); break;
    case DownloadEventKind::information: writeInformation(event); break;
    case DownloadEventKind::warning: writeFact(event, L"WARNING"); break;
    case DownloadEventKind::error: writeFact(event, L"ERROR"); break;
    default: writeFact(event, L"DEBUG"); break;
    }
    // Written even after a state change that had no line of its own. Status 10 appears as
    // 0x0000000a.
    if (event.source)
        writeLine(format(L"%ls\t    _Status: 0x%08x\r\n", sourceWord(event.source).c_str(), event.source->getStatus()));
}
