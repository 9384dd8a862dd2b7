#include "UnpackedFiles.h"

#include "UnpackedDigests.h"

#include <cstring>

bool UnpackedFiles::sha256(const struct stat& st, unsigned char sha256[32]) {
    UnpackedDigests::Digest digest{};
    if (!UnpackedDigests::instance().find(st, &digest)) return false;
    std::memcpy(sha256, digest.data(), digest.size());
    return true;
}
