// A stand-in for a setup package (and, named "wusa", for the update
// installer that runs ".msu" packages): appends its arguments, one a line
// and then "--", to "<package>.args" and exits with the number in
// "<package>.code" (0 without one), in full through the result channel. The package is the program itself, or for
// "wusa" its first argument.
#include "process/ResultChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    ResultChannel::adopt();
    std::string self = argv[0];
    const size_t slash = self.rfind('/');
    const std::string base = slash == std::string::npos ? self : self.substr(slash + 1);
    const std::string package = base == "wusa" && argc > 1 ? argv[1] : self;
    if (FILE* f = std::fopen((package + ".args").c_str(), "a")) {
        for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
        std::fprintf(f, "--\n");
        std::fclose(f);
    }
    int code = 0;
    if (FILE* f = std::fopen((package + ".code").c_str(), "r")) {
        if (std::fscanf(f, "%d", &code) != 1) code = 0;
        std::fclose(f);
    }
    return ResultChannel::finish(code);
}
