#pragma once

#include <QString>

// Appends lines to a log file in a folder another account may reach: the
// file is opened without following a link and without blocking (a FIFO
// there answers at once), made private (0600) when new, and written only
// when it is a regular file.
class LogLineAppender {
public:
    // Appends "<local time, ISO 8601> <text>\n" in UTF-8; false when the file
    // cannot be opened, is not a regular file or the write fails.
    static bool append(const QString& path, const QString& text);
};
