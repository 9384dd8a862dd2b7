// The self-updater: started by the service from its private copy, with no
// arguments (or "-deployment <folder>" for an administrative image). It
// reports by its log and its exit code (SelfUpdater).
#include "SelfUpdater.h"
#include "UpdaterCommandLine.h"
#include "UpdaterConfig.h"

#include <curl/curl.h>

int main(int argc, char** argv) {
    // 1.
    curl_global_init(CURL_GLOBAL_ALL);
    UpdaterCommandLine& commandLine = UpdaterCommandLine::instance();
    commandLine.parse(UpdaterCommandLine::join(argc, argv));
    const UpdaterConfig config;
    const int exitCode = SelfUpdater(commandLine, config).run();
    curl_global_cleanup();
    return exitCode;
}
