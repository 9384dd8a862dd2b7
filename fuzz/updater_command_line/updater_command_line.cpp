// The self-updater's command line as the service or an administrator writes
// it: the text after the program name, and the same text as separate
// arguments joined again (input split at NUL bytes).
#include "FuzzInput.h"
#include "UpdaterCommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdaterCommandLine& line = UpdaterCommandLine::instance();
    line.reset();
    line.parse(std::string(reinterpret_cast<const char*>(data), size));
    // A folder is only ever given with deployment mode.
    if (!line.deployment() && !line.installFolder().empty()) std::abort();

    std::vector<std::string> items = {"MvQuillaryUpdater"};
    for (const QByteArray& part : FuzzInput::split(data, size, '\0')) items.push_back(part.toStdString());
    std::vector<char*> argv;
    for (std::string& item : items) argv.push_back(item.data());
    argv.push_back(nullptr);
    const std::string joined = UpdaterCommandLine::join(static_cast<int>(items.size()), argv.data());
    line.reset();
    line.parse(joined);
    if (!line.deployment() && !line.installFolder().empty()) std::abort();
    return 0;
}
