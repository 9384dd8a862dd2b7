#include "process/DetachedStart.h"

#include "process/ProcessLauncher.h"

bool DetachedStart::start(const ProgramFile& program, const QStringList& arguments, const QString& workingFolder,
                          int& error) {
    ProcessLauncher::Options options;
    options.detached = true;
    options.workingDirectory = workingFolder;
    const ProcessLauncher::Result result = ProcessLauncher::run(program, arguments, nullptr, options);
    error = result.started ? 0 : result.error;
    return result.started;
}
