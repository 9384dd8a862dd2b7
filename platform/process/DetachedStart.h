#pragma once
// Starting an opened program (ProgramFile) that outlives the caller and is
// never its child: a short-lived intermediate process starts it and ends at
// once, so nothing is left to collect. The program runs exactly the opened
// file (fexecve), with argv = [program.path(), arguments...] (no shell), in
// workingFolder (empty: the caller's), in a session of its own with default
// signal handling and nothing blocked, /dev/null as standard input, the
// caller's standard output, error and environment (without
// ResultChannel::kVariable). Its own descriptor stays
// open across the exec, so a "#!" script's interpreter reads exactly the
// opened file through /dev/fd/<n>; no other descriptor passes. This is
// ProcessLauncher's detached start as the caller (Options::detached).
#include "process/ProgramFile.h"

#include <QString>
#include <QStringList>

class DetachedStart {
public:
    // True once the program runs (its exec succeeded); false with the errno
    // of the failed step otherwise (EBADF for a closed program).
    static bool start(const ProgramFile& program, const QStringList& arguments, const QString& workingFolder,
                      int& error);
};
