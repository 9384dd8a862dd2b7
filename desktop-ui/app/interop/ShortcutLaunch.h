#pragma once
// Starting a product from its start-menu shortcut, a desktop entry
// (".desktop" file): its Exec= program with its arguments in its Path=
// folder. Only the vendor's own shortcuts are started: the entry must be a
// regular file of at most 64 KiB lying in the user's or all users'
// start-menu programs folder, and its program must lie inside the vendor's
// program folder (KnownFolders::programFiles). A program path under
// "Program Files (x86)" that does not exist is tried under "Program Files".
#include <QString>
#include <QStringList>

class ShortcutLaunch {
public:
    struct Target {
        QString program;
        QStringList arguments;
        QString workingFolder;
    };
    // The target of the entry at path; false when it is no shortcut of the
    // vendor's (see above) or cannot be read.
    static bool resolve(const QString& path, Target& target);
    // resolve, then start the program without waiting; false when nothing
    // was started.
    static bool launch(const QString& path);

    // Exec= split into its arguments as the desktop entry format quotes
    // them, field codes left out; false for a malformed value.
    static bool splitExec(const QString& exec, QStringList& arguments);
    // A "string" value with its escapes (\s \n \t \r \\) undone.
    static QString unescape(const QString& value);

    static constexpr qint64 MaxEntryBytes = 64 * 1024;
};
