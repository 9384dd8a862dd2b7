// A program product for the install tests: writes its arguments (one a
// line) to the file named by its first argument, then ends with the whole
// 32-bit result named by its second argument (through the result channel
// when its starter passes one; the exit status keeps the low 8 bits).
#include "process/ResultChannel.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ResultChannel::adopt();
    if (argc < 3) return 2;
    if (FILE* f = std::fopen(argv[1], "w")) {
        for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
        std::fclose(f);
    }
    return ResultChannel::finish(int(std::strtoul(argv[2], nullptr, 10)));
}
