// A package stand-in for the install proxy's tests: writes its arguments,
// one line, to "<its path>.ran" and exits with the number in
// "<its path>.code" (0 without that file).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (FILE* out = std::fopen((self + ".ran").c_str(), "w")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
    int code = 0;
    if (FILE* in = std::fopen((self + ".code").c_str(), "r")) {
        if (std::fscanf(in, "%d", &code) != 1) code = 0;
        std::fclose(in);
    }
    return code;
}
