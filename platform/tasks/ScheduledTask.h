#pragma once

#include <QString>
#include <QStringList>

// What a scheduled task holds: the program it starts, with its arguments,
// when, and whether it shows in the task lists. The task's name is the name
// of its file in a TaskFolder, not part of the definition.
struct ScheduledTask {
    QString command;        // the program started (absolute path); never empty
    QStringList arguments;  // its arguments, each passed as one
    QString workingFolder;  // empty: the program's own folder
    QString schedule;       // when it runs, as its maker writes it ("daily 03:00", "logon")
    QString author;
    QString description;
    bool enabled = true;
    bool hidden = false;    // hidden tasks are listed only when asked for

    bool operator==(const ScheduledTask& other) const {
        return command == other.command && arguments == other.arguments && workingFolder == other.workingFolder &&
               schedule == other.schedule && author == other.author && description == other.description &&
               enabled == other.enabled && hidden == other.hidden;
    }
};
