// An installer program stand-in for the install proxy's tests: writes its
// arguments, one line, to "<its path>.ran", the content of the package it is
// given (the argument after /i or /update) to "<its path>.got", and the mode
// and owner of the package's folder ("<octal mode> <uid>") to
// "<its path>.folder"; exits with 0.
#include <sys/stat.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::string line;
    std::string package;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? " " : "") + std::string(argv[i]);
        const std::string a = argv[i];
        if ((a == "/i" || a == "/update") && i + 1 < argc) package = argv[i + 1];
    }
    if (FILE* out = std::fopen((self + ".ran").c_str(), "w")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
    if (package.empty()) return 0;
    if (FILE* in = std::fopen(package.c_str(), "rb")) {
        if (FILE* out = std::fopen((self + ".got").c_str(), "wb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
            std::fclose(out);
        }
        std::fclose(in);
    }
    const std::string folder = package.substr(0, package.find_last_of('/'));
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        if (FILE* out = std::fopen((self + ".folder").c_str(), "w")) {
            std::fprintf(out, "%o %u\n", unsigned(st.st_mode & 07777), unsigned(st.st_uid));
            std::fclose(out);
        }
    return 0;
}
