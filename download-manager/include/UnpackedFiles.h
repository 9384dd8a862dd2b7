#pragma once

#include "FetchorExport.h"

#include <sys/stat.h>

// The SHA-256 that the downloads of this process computed of the files they
// unpacked, from the bytes as they wrote them (TAR packages; files written
// whole, not continued from a checkpoint). A caller that has opened a file
// and read its state with fstat asks for the digest of exactly that file:
// the answer is given only when the file is the one unpacked (same device
// and inode) and unchanged since (same size, modification time and change
// time; any change of its bytes, times, links or permissions moves its
// change time on).
class MVFETCHOR_API UnpackedFiles {
public:
    // True, with the digest in sha256 (32 bytes), for an unpacked file that
    // st shows unchanged; false otherwise.
    static bool sha256(const struct stat& st, unsigned char sha256[32]);
};
