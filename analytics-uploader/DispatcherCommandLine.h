#pragma once

#include <string>
#include <vector>

// The uploader's command line. Options are compared without regard to case
// and looked for from the last argument back to the first:
//   -f <folder>   the folder to empty (required; an empty text is no folder)
//   -a <address>  the analytics endpoint, instead of the built-in one
//   -h            nothing of its own: without -f the usage text is printed
struct DispatcherCommandLine {
    bool valid = false;    // -f with a folder after it
    std::string folder;
    std::string endpoint;  // empty: the built-in endpoint

    // arguments: everything after the program's name.
    static DispatcherCommandLine parse(const std::vector<std::string>& arguments);
    // The usage text (four lines), printed to standard output.
    static const char* usageText();
};
