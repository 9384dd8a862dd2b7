#pragma once

#include "files/BoundedFileReader.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Reads a small file that only its owner should have written (a secret kept
// for one account) through one descriptor: opened without following a link
// in the last step of the path and without blocking (a FIFO or device there
// answers at once and is refused), then checked on that descriptor to be a
// regular file belonging to the expected account, and read up to a size
// bound (see BoundedFileReader). What is checked is what is read: nothing
// can be swapped in between.
class OwnedFileReader {
public:
    // Reads the whole file at path into bytes when it is a regular file of
    // owner of at most maxBytes bytes. Refused for a link, another kind of
    // file, a file of another account or a larger one; why (when given)
    // says what went wrong.
    static BoundedFileReader::Result read(const QString& path, uid_t owner, qint64 maxBytes, QByteArray& bytes,
                                          QString* why = nullptr);
};
