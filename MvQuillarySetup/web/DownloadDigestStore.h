#pragma once

#include <cstdint>
#include <string>

// What the web downloader recorded of each file it fetched whole (a package
// addressed by a full URL): its size and SHA-256, in the INI file
// "Setup_WIDownload.digest" of the web-install folder (one section a file
// path, keys SIZE and SHA256). A file found in place counts as fetched only
// when it still has both: a partial, replaced or damaged file is fetched
// again.
class DownloadDigestStore {
public:
    // folder: the web-install folder holding the store.
    explicit DownloadDigestStore(const std::wstring& folder);

    // Records the file's current size and hash; false when it cannot be read
    // or the record cannot be written.
    bool Record(const std::wstring& path);
    // True when path is a regular file whose size and SHA-256 equal what was
    // recorded for it, and (when expectedSize is above 0) whose size is that.
    bool Matches(const std::wstring& path, uint64_t expectedSize) const;
    // Forgets the record of path.
    void Forget(const std::wstring& path);

    // The SHA-256 of a file in lower-case hex, and its size; false when it
    // is no regular file or cannot be read.
    static bool Digest(const std::wstring& path, std::string& hex, uint64_t& size);

    std::wstring FilePath() const { return m_file; }

private:
    std::wstring m_file;
};
