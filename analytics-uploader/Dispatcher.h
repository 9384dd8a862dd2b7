#pragma once

#include "UploadSettings.h"

#include <string>
#include <vector>

// The uploader's run: the command line, the given folder, then the shared
// installer folder of the analytics library when it holds ".json" files.
class Dispatcher {
public:
    // arguments: everything after the program's name. Prints the usage text
    // and returns 1 when no folder is given; else 0 (what was sent shows in
    // the log and in the folders).
    static int run(const std::vector<std::string>& arguments);

    // Empties folder under the folder's process mutex; a folder another
    // uploader works on is skipped. Opens (and so replaces) the log.
    static void dispatchFolder(const std::string& folder, const UploadSettings& settings);

    // <common application data>/Melverin/Tallyx/INSTALLER.
    static std::string sharedInstallerFolder();
};
