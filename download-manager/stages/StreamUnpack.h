#pragma once

#include "Stream.h"

#include <string>

// Where an unpacking stage puts what it unpacks.
class StreamUnpack : public Stream {
public:
    // 0, or -1 for an empty path.
    virtual int setDestDir(const std::string& path) = 0;
    virtual int setCopyList(const std::string& path) = 0;
    // Copies the unpacked file name to every target the copy list gives it.
    // 0 on success, -1 when a copy failed or a target would leave the
    // destination folder.
    virtual int copyListed(const std::string& name) = 0;
};
