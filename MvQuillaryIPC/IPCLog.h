#pragma once

#include "Logging.h"

#include <QString>
#include <QVariantMap>

// Logging helpers of the IPC library: per-message lines are written at DEBUG
// or TRACE and built only when that level is on, so they cost nothing at the
// default level.
class IPCLog {
public:
    // True when a line at level would be written now.
    static bool enabled(LOG_LEVEL level);
    // The logging form of message (proxy credentials removed).
    static QString form(const QVariantMap& message);
    // Text that did not parse, for the log: its length and an excerpt of at
    // most 80 characters of its shape only (braces, brackets, colons and
    // commas kept; every quoted string, key or value, becomes "*" and every
    // other token *), so no value of it, however spelt, is logged.
    static QString unparsed(const QString& text);
};
