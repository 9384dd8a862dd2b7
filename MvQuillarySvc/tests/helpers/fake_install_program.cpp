// Test double of the install program that the per-user proxy runs for the
// action install: writes its arguments to "<its path>.args" (one a line) and
// exits with the number in "<its path>.exitcode" (0 when there is none).
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    if (std::ofstream out(self + ".args"); out) {
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    int code = 0;
    if (std::ifstream in(self + ".exitcode"); in) in >> code;
    return code;
}
