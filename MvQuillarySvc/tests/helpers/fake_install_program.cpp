// Test double of the install program that the per-user proxy runs for the
// action install: writes its arguments to "<its path>.args" (one a line),
// its uid, working folder and environment to "<its path>.env", and ends
// with the number in "<its path>.exitcode" (0 when there is none), whole
// through its result channel (the exit status keeps the low 8 bits).
#include "process/ResultChannel.h"

#include <unistd.h>

#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    ResultChannel::adopt();
    const std::string self = argv[0];
    if (std::ofstream out(self + ".args"); out) {
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    if (std::ofstream out(self + ".env"); out) {
        char cwd[4096] = {};
        out << "uid=" << getuid() << "\ncwd=" << (getcwd(cwd, sizeof(cwd)) ? cwd : "") << '\n';
        for (char** e = environ; *e; ++e) out << "env:" << *e << '\n';
    }
    long code = 0;
    if (std::ifstream in(self + ".exitcode"); in) in >> code;
    return ResultChannel::finish(static_cast<int>(code));
}
