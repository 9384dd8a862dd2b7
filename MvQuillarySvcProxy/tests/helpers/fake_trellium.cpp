// Stand-in of the tray/UI program that the per-user proxy starts for the
// action launchClient. Writes "<its path>.ran": uid, cwd, every argument
// (argv<N>=) and every environment variable (env:NAME=value), one a line,
// then stays running for the milliseconds in "<its path>.hold" (none: exits
// at once) and writes "<its path>.done" when it ends.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    const std::string self = argv[0];
    long holdMs = 0;
    if (std::ifstream hold(self + ".hold"); hold) hold >> holdMs;
    {
        std::ofstream out(self + ".ran.tmp");
        char cwd[4096] = {};
        out << "uid=" << getuid() << "\ncwd=" << (getcwd(cwd, sizeof(cwd)) ? cwd : "") << "\npid=" << getpid()
            << "\nargc=" << argc << '\n';
        for (int i = 0; i < argc; ++i) out << "argv" << i << '=' << argv[i] << '\n';
        for (char** e = environ; *e; ++e) out << "env:" << *e << '\n';
    }
    std::rename((self + ".ran.tmp").c_str(), (self + ".ran").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    std::ofstream(self + ".done") << "done\n";
    return 0;
}
