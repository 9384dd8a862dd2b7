#pragma once
// Starting a product from its start-menu shortcut, a desktop entry
// (".desktop" file): its Exec= program with its arguments in its Path=
// folder. Only the vendor's own shortcuts are started: the entry must be a
// regular file of at most 64 KiB lying in the user's or all users'
// start-menu programs folder, and its program must lie inside the vendor's
// program folder (KnownFolders::programFiles, which only root may change).
// A program path under "Program Files (x86)" that does not exist is tried
// under "Program Files". The program is opened once, without following a
// link, checked on the opened file (a regular file root owns that neither
// its group nor others may write, lying inside the program folder) and
// exactly that opened file is started, so a file put in its place after
// the check is never run.
#include "process/ProgramFile.h"

#include <QString>
#include <QStringList>

class ShortcutLaunch {
public:
    struct Target {
        QString program;  // the path the program was opened from
        QStringList arguments;
        QString workingFolder;
        ProgramFile file;  // the opened, checked program
    };
    // The target of the entry at path, its program opened and checked; false
    // when it is no shortcut of the vendor's (see above) or cannot be read.
    static bool resolve(const QString& path, Target& target);
    // resolve, then start the opened program without waiting
    // (DetachedStart); false when nothing was started.
    static bool launch(const QString& path);
    // Opens program into file and checks it as above; false (file closed)
    // when it may not be started.
    static bool openProgram(const QString& program, ProgramFile& file);

    // Exec= split into its arguments as the desktop entry format quotes
    // them, field codes left out; false for a malformed value.
    static bool splitExec(const QString& exec, QStringList& arguments);
    // A "string" value with its escapes (\s \n \t \r \\) undone.
    static QString unescape(const QString& value);

    static constexpr qint64 MaxEntryBytes = 64 * 1024;
};
