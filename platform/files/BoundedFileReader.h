#pragma once

#include <QByteArray>
#include <QString>

// Reads a small file that another account may have put in place (a client's
// settings file): only a regular file, opened without following a link in
// the last step of its path and without blocking (a FIFO or device there
// answers at once and is refused), and only up to a size bound, so that
// neither a pipe nor an endless or huge file can hold or exhaust the reader.
class BoundedFileReader {
public:
    enum class Result {
        Read,       // bytes holds the whole file
        Missing,    // nothing of that name (or a folder of the path is missing)
        Refused,    // a link, not a regular file, or larger than maxBytes
        Failed,     // it could not be opened or read (why says why)
    };

    // Reads the whole file at path into bytes when it is a regular file of
    // at most maxBytes bytes; why (when given) says what went wrong.
    static Result read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why = nullptr);
    // Opens path as read opens it: read-only, without following a link in
    // the last step of the path, without blocking and close-on-exec. The
    // descriptor (the caller closes it or hands it to readOpened), or -1
    // with failure set (Missing, Refused for a link, Failed) and why (when
    // given) saying what went wrong.
    static int open(const QString& path, Result& failure, QString* why = nullptr);
    // The same for a file the caller opened (without following a link and
    // without blocking, such as through a DirectoryHandle); takes fd and
    // closes it. path only names the file in why.
    static Result readOpened(int fd, const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why = nullptr);
};
