#pragma once

#include "msi/MsiTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

// The streams of an installer database (the _Streams table): embedded
// cabinets and other binary parts of a package.
class MsiStreamReader {
public:
    // Copies the stream name of the open database db into the open file
    // descriptor fd (written from its current position), at most maxBytes.
    // InvalidHandle for a bad database, FunctionFailed when the stream is
    // missing, longer than maxBytes or cannot be read or written.
    static uint32_t saveStream(MsiHandle db, const QString& name, int fd, qint64 maxBytes);
    // Extracts the files wanted of the cabinet in stream name straight from
    // the stream (CabinetExtractor), without a copy of the cabinet.
    // FunctionFailed (with *error) when the stream is missing or the
    // extraction fails.
    static uint32_t extractCabinet(MsiHandle db, const QString& name, const QString& stagingFolder,
                                   const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error = nullptr);
};
