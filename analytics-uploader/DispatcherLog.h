#pragma once

#include <string>

// The uploader's own text log: "TXDSLLOG" in the user's private temporary
// folder (the system drive's "TXDSLOG" when that folder cannot be made).
// Each open replaces the previous content. The file is made with mode 0600,
// never opened through a link, and only used when it is a plain file of the
// caller; lines are appended (two runs at once interleave lines, never
// overwrite them) and written at once. Not copyable.
class DispatcherLog {
public:
    DispatcherLog() = default;
    ~DispatcherLog();
    DispatcherLog(const DispatcherLog&) = delete;
    DispatcherLog& operator=(const DispatcherLog&) = delete;

    // The log's path (its folder made when missing).
    static std::string path();
    // Opens the log emptied; false (and lines are dropped) when it cannot be used.
    bool open();
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // text and a line feed.
    void line(const std::string& text);
    // The milliseconds since 1970, then text and a line feed.
    void stamped(const std::string& text);

    // A path or other outside text as a log line may show it: control
    // characters and "\" written as escapes ("\n" as "\x0a", "\" as "\\"),
    // so a name can never start a line of its own.
    static std::string printable(const std::string& text);

private:
    int m_fd = -1;
};
