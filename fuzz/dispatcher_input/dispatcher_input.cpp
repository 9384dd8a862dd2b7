// The analytics uploader's outside input: its command line, wildcard lists
// and the file names a folder may hold. Items are separated by NUL bytes:
// all of them form a command line; the first is also a wildcard list that
// every other item is matched against as a name, and each item goes through
// the path functions and the log's printable form.
#include "DispatcherCommandLine.h"
#include "DispatcherLog.h"
#include "FolderMutex.h"
#include "PathUtil.h"
#include "WildcardFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
void check(bool holds) {
    if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> items;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            items.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) items.push_back(current);

    const DispatcherCommandLine line = DispatcherCommandLine::parse(items);
    check(!line.valid || !line.folder.empty());
    if (line.valid) check(FolderMutex::nameFor(line.folder).find('/', 1) != std::string::npos);

    const WildcardFilter filter(items.empty() ? std::string() : items.front());
    const WildcardFilter everything("*");
    for (const std::string& item : items) {
        filter.matches(item);
        check(everything.matches(item));
        const std::string shown = DispatcherLog::printable(item);
        check(shown.find('\n') == std::string::npos);
        PathUtil::extension(item);
        PathUtil::parentFolder(item);
        PathUtil::fileName(item);
        PathUtil::root(item);
        const std::string canonical = PathUtil::canonical(item);
        check(PathUtil::canonical(canonical) == canonical || canonical == item);
        PathUtil::join(canonical, item);
        // A name matches a wildcard equal to it, ignoring case, unless it holds "*" or "?".
        if (item.find_first_of("*?;") == std::string::npos) check(WildcardFilter(item).matches(item) || item.empty());
    }
    return 0;
}
