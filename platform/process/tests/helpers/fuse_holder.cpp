// Test helper: holds a file open on a file system that no longer answers.
//   fuse_holder <mount point> <local file>
// In a mount namespace of its own (so nothing of it is seen outside, and it
// goes when this helper ends) it mounts a small FUSE file system at the
// mount point, served by this process straight over /dev/fuse, with one file
// "held" whose attributes are never cached. A child process opens that file,
// then the local file, and from then on the server leaves every attribute
// request (GETATTR) without answer, as a server that hangs does: a stat of
// the held file waits. It prints "ready <device> <pid>\n" (the FUSE file
// system's device as major:minor, the child's pid) and serves until its
// standard input ends, at most kHoldSeconds: then it drops the connection,
// which ends every waiting request (of any process) with an error, and ends
// with the child. Should the server be killed, its end drops the connection
// too, and the child goes with it.
// Prints "unavailable: <why>" and exits 77 when FUSE cannot be used here.
#include <linux/fuse.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kHeldNode = 2;
// Bounds how long a stat of the held file can wait, also for any other
// process on the machine that looks into the child's descriptors.
constexpr int kHoldSeconds = 20;
// Bounds the wait for the child to have opened its files.
constexpr int kReadySeconds = 10;
std::atomic<bool> frozen{false};

[[noreturn]] void unavailable(const char* step) {
    std::printf("unavailable: %s: %s\n", step, std::strerror(errno));
    std::fflush(stdout);
    _exit(77);
}

void reply(int fd, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof(header) + size);
    header.error = -error;
    header.unique = unique;
    std::vector<char> out(sizeof(header) + size);
    std::memcpy(out.data(), &header, sizeof(header));
    if (size) std::memcpy(out.data() + sizeof(header), body, size);
    const ssize_t ignored = ::write(fd, out.data(), out.size());
    (void)ignored;
}

fuse_attr attributesOf(uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0444);
    attr.size = node == FUSE_ROOT_ID ? 0 : 4;
    attr.blksize = 4096;
    return attr;
}

// Answers the requests on fd (non-blocking) until stop becomes readable.
void serve(int fd, int stop) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        struct pollfd wait[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(wait, 2, -1) < 0 && errno != EINTR) return;
        if (wait[1].revents) return;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted or aborted
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof(in));
        const char* body = buffer.data() + sizeof(in);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            std::memcpy(&init, body, std::min(sizeof(init), size_t(n) - sizeof(in)));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 4096;
            out.time_gran = 1;
            reply(fd, in.unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_LOOKUP: {
            if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, "held") != 0) {
                reply(fd, in.unique, ENOENT);
                break;
            }
            fuse_entry_out entry{};
            entry.nodeid = kHeldNode;
            entry.generation = 1;
            entry.entry_valid = 3600;
            entry.attr_valid = 0;  // every stat asks again
            entry.attr = attributesOf(kHeldNode);
            reply(fd, in.unique, 0, &entry, sizeof(entry));
            break;
        }
        case FUSE_GETATTR: {
            if (frozen) break;  // never answered
            fuse_attr_out out{};
            out.attr = attributesOf(in.nodeid);
            reply(fd, in.unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out out{};
            out.fh = 1;
            reply(fd, in.unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
            reply(fd, in.unique, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;  // no answer expected
        default:
            reply(fd, in.unique, ENOSYS);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mountPoint = argv[1];
    if (::unshare(CLONE_NEWNS) != 0) unavailable("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) unavailable("private mounts");
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fuse < 0) unavailable("/dev/fuse");
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("quillary-test", mountPoint.c_str(), "fuse.quillarytest", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        unavailable("mount");
    int stop[2];
    int ready[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) unavailable("pipe");
    std::thread server(serve, fuse, stop[0]);

    const std::string heldPath = mountPoint + "/held";  // the child allocates nothing
    const pid_t serverPid = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) unavailable("fork");
    if (child == 0) {
        // Killed with the server, also when the server ended before this.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != serverPid) _exit(1);
        ::close(fuse);
        const int held = ::open(heldPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        const bool opened = held >= 0 && ::fstat(held, &info) == 0 && ::open(argv[2], O_RDONLY | O_CLOEXEC) >= 0;
        const dev_t device = opened ? info.st_dev : 0;
        const ssize_t ignored = ::write(ready[1], &device, sizeof(device));
        (void)ignored;
        for (;;) ::pause();
    }
    ::close(ready[1]);
    dev_t device = 0;
    // The child's word comes at once; without it in kReadySeconds it ends
    // with this helper (so nothing waits on this file system for ever).
    struct pollfd word {ready[0], POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&word, 1, kReadySeconds * 1000);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0 || ::read(ready[0], &device, sizeof(device)) != sizeof(device) || device == 0) {
        errno = polled == 0 ? ETIMEDOUT : EIO;
        unavailable("open held");
    }
    frozen = true;
    std::printf("ready %u:%u %d\n", major(device), minor(device), int(child));
    std::fflush(stdout);

    // Until standard input ends, at most kHoldSeconds.
    struct pollfd input {STDIN_FILENO, POLLIN, 0};
    char byte;
    for (int left = kHoldSeconds * 1000; left > 0; left -= 100) {
        if (::poll(&input, 1, 100) > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
    const ssize_t ignored = ::write(stop[1], "x", 1);
    (void)ignored;
    server.join();
    ::close(fuse);  // the last descriptor of the connection: it is dropped
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    return 0;
}
