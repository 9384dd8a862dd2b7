#pragma once
// What the crash-report sender stand-in recorded: one JSON object a run.

#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

inline QString runsFile() { return KnownFolders::commonAppData() + "/Melverin/Quillary/faultpost/runs.jsonl"; }

// The runs of the sender stand-in recorded so far.
inline QList<QJsonObject> senderRuns() {
    QList<QJsonObject> runs;
    for (const QByteArray& line : TestEnv::readFile(runsFile()).split('\n'))
        if (!line.isEmpty()) runs << QJsonDocument::fromJson(line).object();
    return runs;
}
