#pragma once

#include <string>

// The updater's own plain-text log, written to two files at once: the work
// folder's "MvQuillaryUpdater.log" and the public one,
// <Public>/Documents/Melverin/MvQuillaryUpdater/MvQuillaryUpdater.log, which
// every user may read. Both are emptied when the log is made (see below): a
// log holds the current run only. The public file lies in folders that others may be able
// to change, so each folder level and the file are opened without following
// a symbolic link, and a file that is not a plain file of its own (a hard
// link to another file) is not written. A file that cannot be opened is
// skipped. Single-threaded, like the updater.
//
// Every write appends (O_APPEND). Each open log holds a shared lock on its
// file for the life of the process; a file is emptied only when no other
// updater holds it, so a second updater that starts while the first waits
// adds its lines after the first one's and never empties that log.
class UpdaterLog {
public:
    // The process-wide log, opened on first use.
    static UpdaterLog& instance();
    ~UpdaterLog();
    UpdaterLog(const UpdaterLog&) = delete;
    UpdaterLog& operator=(const UpdaterLog&) = delete;

    // Writes "<local time %Y-%m-%d %X>  " and text to both files, each
    // flushed at once. Texts carry their own line end ("\r\n").
    void writeLine(const std::string& text);
    // The same with "[ERROR] " before text.
    void writeErrorLine(const std::string& text);
    // Transfer details (libcurl's verbose output): to the work-folder log
    // only, never to the public one.
    void writeDetail(const std::string& text);

    static std::string workLogPath();
    static std::string publicLogPath();

private:
    UpdaterLog();
    void write(const std::string& line, bool publicToo);

    int m_work = -1;
    int m_public = -1;
};

// Short forms: a line with its line end.
void logLine(const std::string& text);
void logError(const std::string& text);
