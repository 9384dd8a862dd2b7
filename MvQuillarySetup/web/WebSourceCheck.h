#pragma once

#include <cstdint>
#include <map>
#include <string>

// The check that downloaded content may serve as the setup's source: every
// regular file below the folder carries a valid vendor signature (a detached
// "<file>.p7s", MvQuillaryUtil::checkSignature) before anything in it is
// read or run. The downloader's own files (the request log, the digest
// store, checkpoints in "chk", work folders "MV_...", the marker files in
// "Markers", whose content is never read) and the signatures
// themselves are not content. A link counts as its target, which must lie
// inside the folder. Files checked once are not checked again while they
// stay the same file with the same size, modification and change time (a
// change of the bytes moves the change time on, which no account sets back).
// A file the download hashed as it unpacked it (UnpackedFiles) is checked
// against that digest instead of being read again, only while the file
// opened here is that file unchanged.
class WebSourceCheck {
public:
    // At most this many files and this many folder levels are walked; more
    // fails the check.
    static constexpr int kMaxFiles = 100000;
    static constexpr int kMaxDepth = 64;

    // 0 when the content passes; else the checker's code of the first file
    // that does not (2 missing or no regular file, 5 a link leaving the
    // folder or too much content), with its path in failed.
    uint32_t Verify(const std::wstring& folder, std::wstring& failed);

private:
    struct Seen {
        int64_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        uint64_t dev = 0, ino = 0;
    };
    std::map<std::string, Seen> m_passed;
};
