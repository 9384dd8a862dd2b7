#pragma once

#include "EventSubscriber.h"
#include "FetchorExport.h"

// The text log: a UTF-16LE file with one timestamped line per fact the
// library's events report. Made by MvFetchor::createLog, which subscribes it
// to the publisher; freed with MvFetchor::destroy. Secrets in URLs (tokens,
// session parameters) are masked in every line.
class MVFETCHOR_API Log : public EventSubscriber {
public:
    void notify(const DownloadEvent& event) override = 0;
    // Creates (replacing) the file at path, or a new "MV_" file in the user's
    // temporary folder when path is null, and writes the opening line. True
    // when the file is open and the library's resource module is loaded.
    virtual bool open(const wchar_t* path) = 0;

    Log(const Log&) = default;
    Log& operator=(const Log&) = default;

protected:
    friend class MvFetchor;
    Log() = default;
    ~Log() override;
};
