#pragma once

#include "tasks/ScheduledTask.h"

#include <QByteArray>
#include <QString>

// The content of one task file: a JSON object, UTF-8, for example
//
//   {"command": "/opt/quillary/MvQuillarySvc", "arguments": ["-checknow"],
//    "workingFolder": "", "schedule": "daily 03:00", "author": "Melverin",
//    "description": "", "enabled": true, "hidden": false}
//
// "command" (a text, not empty, no control characters) is required; the
// other members are optional with the defaults of ScheduledTask, and
// members of other names are ignored. Bounds: the file at most kMaxBytes,
// each text at most kMaxText characters, at most kMaxArguments arguments.
class TaskFile {
public:
    static const int kMaxBytes = 65536;
    static const int kMaxText = 4096;
    static const int kMaxArguments = 256;

    // Reads a task file's bytes into task; false with error saying why for
    // anything that is not such an object (task is then left as it was).
    static bool parse(const QByteArray& bytes, ScheduledTask& task, QString* error = nullptr);
    // The file content of task, which parse reads back to an equal task.
    static QByteArray serialize(const ScheduledTask& task);
};
