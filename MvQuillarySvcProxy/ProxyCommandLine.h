#pragma once

#include <QString>
#include <QStringList>

// The per-user proxy's command line, read by position (the program path is
// not part of the list):
//   0 the service's process id, 1 the log folder, 2 the log level (0..5, or
//   -1 for TRACE with verbose IPC logging), 3 the action ("launchClient",
//   "install" or "copy", case-sensitive), 4 the client identifier;
//   install: 5 the install program's file name;
//   copy: 5 the copy identifier, 6 the source, 7 the target, 8 the
//         direction ("copyToShare" in any case means to the share).
// The list has exactly 5, 6 or 9 items; an action never reads items it was
// not given.
class ProxyCommandLine {
public:
    enum class Action { None, LaunchClient, Install, Copy };
    // How a run that cannot act ends. Values are the program's exit code.
    static constexpr int kRefusedExitCode = -1;

    // WrongCount: not 5, 6 or 9 items; BadLogFolder: item 1 is not an
    // absolute path; NoAction: unknown action, too few items for it, or a
    // path item that the action cannot use. Each comes with error set.
    enum class Status { Ok, WrongCount, BadLogFolder, NoAction };

    static ProxyCommandLine parse(const QStringList& items);

    Status status = Status::WrongCount;
    QString error;          // why it cannot act, for the log
    QStringList warnings;   // items taken with a fall-back value, for the log
    QStringList items;

    QString servicePid;
    QString logFolder;
    int logLevel = 0;       // 0..5
    bool verbose = false;   // the level item was -1
    QString actionText;
    Action action = Action::None;
    QString clientId;
    QString program;        // install
    QString copyId;         // copy
    QString source;
    QString target;
    bool toShare = false;

private:
    void readLevel(const QString& text);
    bool readAction();
};
