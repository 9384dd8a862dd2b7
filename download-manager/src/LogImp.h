#pragma once

#include "Log.h"

#include <cstdint>
#include <mutex>
#include <string>

class Download;

// The text log: turns the library's events into lines of a UTF-16LE file
// (no byte-order mark), each "year/month/day:hh:mm:ss<TAB>text". An event's
// lines are written together under the log's lock, so threads do not
// interleave them. URLs and texts are masked (UrlMask) before they are
// written. Subscribed to the publisher from construction to destruction.
class LogImp : public Log {
public:
    // The soname of the resource module a log requires to be loaded.
    static constexpr const char* kResourceModule = "libMvFetchorRes.so";

    LogImp();
    ~LogImp() override;
    LogImp(const LogImp&) = delete;
    LogImp& operator=(const LogImp&) = delete;

    void notify(const DownloadEvent& event) override;
    bool open(const wchar_t* path) override;

    // The file the log writes (empty until open succeeded).
    const std::wstring& filePath() const { return m_path; }

private:
    void writeLine(const std::wstring& text);
    // "0x<source>\t<level>:\t <text>[ for <name> (<url>)]"
    void writeFact(const DownloadEvent& event, const wchar_t* level, const std::wstring& givenText = std::wstring());
    std::wstring eventText(const DownloadEvent& event) const;
    void writeProgress(const DownloadEvent& event);
    void writeStateChange(const DownloadEvent& event);
    void writeMessage(const DownloadEvent& event);
    void writeInformation(const DownloadEvent& event);
    static std::wstring sourceWord(const Download* source);

    int m_fd = -1;
    std::wstring m_path;
    std::recursive_mutex m_lock;
};
