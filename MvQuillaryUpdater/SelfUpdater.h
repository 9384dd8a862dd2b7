#pragma once

#include <string>

class UpdaterCommandLine;
class UpdaterConfig;

// One run of the self-updater: installed version, feed, comparison,
// installer download and check, hand-off with the service and the installer
// run. The result is the program's exit code:
//   0  nothing to do (the feed is not newer), the installer ran and returned
//      0, or another installer holds the updater mutex
//   1  the feed document could not be downloaded (also when the check is
//      switched off in "update.ini")
//   2  the installer could not be run or returned another code than 0, or
//      the hand-off with the service failed (also by a time-out)
//   3  the installer could not be downloaded or did not verify in three attempts
//   4  the installed version could not be read
// Never renumbered: the service logs the code it gets.
class SelfUpdater {
public:
    enum ExitCode { NothingToDo = 0, FeedFailed = 1, InstallFailed = 2, InstallerDownloadFailed = 3, NoInstalledVersion = 4 };

    // Neither is owned; both must outlive the run.
    SelfUpdater(const UpdaterCommandLine& commandLine, const UpdaterConfig& config);

    // libcurl must be started (curl_global_init) by the caller.
    int run();

private:
    const UpdaterCommandLine& m_commandLine;
    const UpdaterConfig& m_config;
};
