#include "Dispatcher.h"

#include "DispatcherCommandLine.h"
#include "DispatcherLog.h"
#include "FolderMutex.h"
#include "FolderWalker.h"
#include "PathUtil.h"
#include "TXFileManager.h"
#include "WalkEntry.h"

#include <cstdio>
#include <cstring>

namespace {

// Ends the walk at the first matched name: every level stops at its next
// entry once one was found.
int stopAtFirstMatch(const WalkEntry& entry, void* data) {
    bool& found = *static_cast<bool*>(data);
    if (found) return FolderWalker::StopFolder;
    if (entry.matched && entry.hasFindData) found = true;
    return found ? FolderWalker::StopFolder : FolderWalker::Continue;
}

// Whether the tree holds a ".json" name (without regard to case), listing it
// only as far as the first one.
bool hasJsonName(const std::string& folder) {
    bool found = false;
    const int count = FolderWalker(&stopAtFirstMatch, &found, "*.json").walk(folder);
    return found || count > 0;
}

}  // namespace

int Dispatcher::run(const std::vector<std::string>& arguments) {
    // 1.-2.
    const DispatcherCommandLine line = DispatcherCommandLine::parse(arguments);
    if (!line.valid) {
        std::fputs(DispatcherCommandLine::usageText(), stdout);
        std::fflush(stdout);
        return 1;
    }
    const UploadSettings settings = UploadSettings::load(line.endpoint);
    // 3.
    dispatchFolder(line.folder, settings);
    // 4. The shared folder counts ".json" names without regard to case.
    const std::string shared = sharedInstallerFolder();
    if (hasJsonName(shared)) dispatchFolder(shared, settings);
    // 5.
    return 0;
}

void Dispatcher::dispatchFolder(const std::string& folder, const UploadSettings& settings) {
    const std::string shown = DispatcherLog::printable(folder);
    // 1.
    DispatcherLog log;
    log.open();
    // 2.
    log.stamped(" Starting dispatcher main at folder: " + shown);
    log.stamped(" Log File at: " + DispatcherLog::printable(DispatcherLog::path()));
    {
        // 3.
        FolderMutex mutex(folder);
        const FolderMutex::Take take = mutex.tryTake();
        if (take == FolderMutex::Take::Taken) {
            // 4.
            log.stamped(" Start dispatcher service...");
            TXFileManager(settings, log).ProcessFile(folder);
            log.stamped(" Quit dispatcher service...");
            mutex.release();
        } else if (take == FolderMutex::Take::Failed) {
            log.stamped(std::string(" Cannot use the folder's process mutex, folder skipped: ") +
                        std::strerror(mutex.error()));
        }
        // 5. Closing the mutex removes it once no other process has it open.
    }
    // 6.
    log.stamped(" Ending dispatcher main...");
    log.close();
}

std::string Dispatcher::sharedInstallerFolder() {
    return PathUtil::join(PathUtil::join(PathUtil::commonAppDataFolder(), "Melverin"), "Tallyx/INSTALLER");
}
