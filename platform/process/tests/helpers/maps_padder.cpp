// Test helper: runs with a mapping table whose first lines hide its program.
//   maps_padder <folder> [<file> <count>]
// Under folder it makes a file whose path is close to PATH_MAX long, maps it
// many times at low addresses (below where the program itself is mapped), so
// that /proc/<pid>/maps lists more than 8 MiB of those lines before the
// program's own, and closes the file. Given a file and a count, it maps the
// long file count times instead and then the given file once just above
// those mappings (so the file's line follows count long lines), and closes
// both. It then prints "ready\n" and waits until its standard input ends, at
// most 60 s.
// Prints "unavailable: <why>" and exits 77 when the mappings cannot be made.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void unavailable(const char* step) {
    std::printf("unavailable: %s: %s\n", step, std::strerror(errno));
    std::fflush(stdout);
    _exit(77);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return 2;
    std::string path = argv[1];
    const std::string part(200, 'p');
    while (path.size() + part.size() + 1 < 3900) {
        path += "/" + part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) unavailable("mkdir");
    }
    path += "/f";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) unavailable("file");
    // About 3.9 kB a line: 2600 lines are well past 8 MiB. Each mapping is
    // one page with a gap after it, so that none merges with the next.
    const uintptr_t first = 0x10000000;
    const uintptr_t count = argc == 4 ? uintptr_t(std::strtoul(argv[3], nullptr, 10)) : 2600;
    for (uintptr_t i = 0; i < count; ++i) {
        void* want = reinterpret_cast<void*>(first + i * 2 * 4096);
        void* got = ::mmap(want, 4096, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (got != want) unavailable("mmap");
    }
    ::close(fd);
    if (argc == 4) {
        const int other = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        if (other < 0) unavailable("open");
        void* want = reinterpret_cast<void*>(first + count * 2 * 4096);
        if (::mmap(want, 4096, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, other, 0) != want) unavailable("mmap");
        ::close(other);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    struct pollfd input {STDIN_FILENO, POLLIN, 0};
    char byte;
    for (int left = 600; left > 0; --left) {
        if (::poll(&input, 1, 100) > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
    return 0;
}
