#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The content of one file to post, read whole as bytes (zero bytes
// included) from the folder that holds it, never through a link and never
// from anything but a plain file (a FIFO or device is not opened for
// reading: it could block or never end). Remembers what was read, so the
// file is only deleted while it is still that file.
class UploadFile {
public:
    enum class Status {
        Read,      // content() holds the whole file
        Missing,   // gone before it could be opened
        Unreadable,// not a plain file, or opening or reading failed (error() holds errno)
        TooLarge,  // larger than the limit; nothing was read
    };

    // Reads name in the folder folderFd; maxBytes bounds what is read.
    Status read(int folderFd, const std::string& name, std::int64_t maxBytes);

    const std::string& content() const { return m_content; }
    std::int64_t sizeOnDisk() const { return m_size; }
    int error() const { return m_error; }

    // True when name in folderFd is still the file that was read: same file,
    // size and last-write time (so a file written again meanwhile is kept).
    bool unchangedAt(int folderFd, const std::string& name) const;

private:
    std::string m_content;
    std::int64_t m_size = 0;
    int m_error = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::int64_t m_writeSeconds = 0, m_writeNanos = 0;
};
