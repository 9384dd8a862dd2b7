#pragma once

#include "TransferOptions.h"

#include <string>

// The feed document "update.xml" as the updater reads it, straight from the
// file for each value asked for (the three download options of
// installerTransferOptions() come from one read, and read() takes every
// value a run needs from one read) (tinyxml2, entities processed, white space
// kept). A file larger than the bound given at construction (or not a plain
// file) reads as missing: at most that many bytes are ever held as text. The root element must be installerInformation; each step of a path
// takes the first child element of that name:
//   version                                   the published version
//   downloadLocationList/downloadLocation/url base address of the installer
//   platformFileList/<any>/platform, filename the installer of a platform
//   downloadOptions/downloadLowSpeedLimit, downloadLowSpeedTime, downloadTime
class UpdateFeed {
public:
    // The platform entry the updater takes, compared exactly.
    static const char* const Platform;  // "windows"

    explicit UpdateFeed(std::string path, long long maxBytes = 1048576);

    // What a run takes from the feed.
    struct Values {
        std::string serverVersion;         // as getServerVersion
        std::string installerUrl;          // as getInstallerUrl
        TransferOptions installerOptions;  // as installerTransferOptions
    };
    // Every value of Values from one read of the file (a missing or
    // unreadable file gives the empty texts and the defaults).
    Values read() const;

    // The text of version; empty when the file, the root or the element is
    // missing or the element has no text.
    std::string getServerVersion() const;
    // url immediately followed by the filename of the first platform entry
    // that names Platform (no separator added); url alone when none does;
    // empty when a step up to platformFileList is missing.
    std::string getInstallerUrl() const;
    // The text of downloadOptions/<name>, or defaultValue when the file, the
    // root, downloadOptions or the element is missing or the element is empty.
    std::string getDownloadOption(const std::string& name, const std::string& defaultValue) const;
    // The three download options with their defaults (1024, 900, 18000).
    TransferOptions installerTransferOptions() const;

private:
    std::string m_path;
    long long m_maxBytes;
};
