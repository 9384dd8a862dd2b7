#include "DispatcherCommandLine.h"

#include <cctype>

namespace {

bool isOption(const std::string& argument, char letter) {
    return argument.size() == 2 && argument[0] == '-' &&
           std::tolower(static_cast<unsigned char>(argument[1])) == letter;
}

// Index of the last argument that is option letter; -1 when none.
long lastOption(const std::vector<std::string>& arguments, char letter) {
    for (std::size_t i = arguments.size(); i-- > 0;) {
        if (isOption(arguments[i], letter)) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

DispatcherCommandLine DispatcherCommandLine::parse(const std::vector<std::string>& arguments) {
    DispatcherCommandLine line;
    // 1.
    const long f = lastOption(arguments, 'f');
    if (f < 0 || static_cast<std::size_t>(f) + 1 >= arguments.size()) return line;
    // 2.
    line.folder = arguments[static_cast<std::size_t>(f) + 1];
    line.valid = !line.folder.empty();
    const long a = lastOption(arguments, 'a');
    if (a >= 0 && static_cast<std::size_t>(a) + 1 < arguments.size())
        line.endpoint = arguments[static_cast<std::size_t>(a) + 1];
    return line;
}

const char* DispatcherCommandLine::usageText() {
    return "Usage:\nTallyxDispatcher -f <folder> [-a <kveurl>] [-h]\n"
           "-h produce help message\n"
           "-f path to folder that contains avro logs\n"
           "-a url to target KVE server\n";
}
